// The page is built once into static files and rendered only in the web
// view. The document carries the view's first markup, rendered at build
// time, so the window paints it as soon as its style sheet is in, without
// waiting for the scripts; they then take over the same markup.
export const prerender = true;
export const ssr = true;
export const trailingSlash = 'never';
