#ifndef TERVOLD_BENCH_WINDOW_PAINT_PROBE_H_
#define TERVOLD_BENCH_WINDOW_PAINT_PROBE_H_

/* The page's first contentful paint in milliseconds since the Unix epoch, or
 * null while the page has painted nothing. The browser stamps the entry when
 * the paint happens, so polling late does not change the figure. */
static const char kPaintProbe[] =
    "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return p ? performance.timeOrigin + p.startTime : null; })()";

#endif
