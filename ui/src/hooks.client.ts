import type { HandleClientError } from '@sveltejs/kit';

// A page that cannot be shown is replaced by the error view; the failure
// behind a 500 goes to the console so that it is not lost.
export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status !== 404) console.error(error);
  return { message };
};
