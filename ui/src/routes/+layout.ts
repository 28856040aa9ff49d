// The page is built once into static files and rendered only in the web
// view: the document itself carries no markup of the view.
export const prerender = true;
export const ssr = false;
export const trailingSlash = 'never';
