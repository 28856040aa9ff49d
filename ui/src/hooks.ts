import type { Reroute } from '@sveltejs/kit';

// The shell opens the page as /index.html; that is the one route "/".
// Every other path falls through to the router and ends in "Not Found".
export const reroute: Reroute = ({ url }) => {
  if (url.pathname === '/index.html') return '/';
};
