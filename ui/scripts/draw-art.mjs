// Writes the two page images, src/lib/assets/logo.svg and bg.svg, from the
// outlines below. The images are committed; run this after changing them:
//   node scripts/draw-art.mjs && sh scripts/favicon.sh
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const assets = fileURLToPath(new URL('../src/lib/assets/', import.meta.url));
const f = (n) => String(Math.round(n * 100) / 100);
const pt = ([x, y]) => `${f(x)} ${f(y)}`;

// A smooth curve through the points (Catmull-Rom turned into cubic Béziers).
function smoothThrough(points) {
  let d = '';
  for (let i = 0; i < points.length - 1; i++) {
    const p0 = points[Math.max(i - 1, 0)];
    const p1 = points[i];
    const p2 = points[i + 1];
    const p3 = points[Math.min(i + 2, points.length - 1)];
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += ` C${pt(c1)} ${pt(c2)} ${pt(p2)}`;
  }
  return d;
}

// ---- background: six wave bands, each from the top edge down to its wavy edge

const W = 512;
const H = 299;
const bands = [
  {
    edge: [[0, 146], [108, 210], [156, 255], [250, 256], [348, 256], [461, 299]],
    stops: [[0, '#FAFAFA'], [1, '#D8D7DB']],
  },
  {
    edge: [[0, 127], [80, 136], [126, 174], [162, 214], [217, 223], [270, 206], [326, 198], [390, 237], [440, 265], [490, 299]],
    stops: [[0, '#FAFAFA'], [0.1957, '#F1F1F4'], [0.54, '#E7E7ED'], [0.9946, '#E4E4EB']],
  },
  {
    edge: [[0, 113], [124, 151], [204, 186], [300, 195], [394, 198], [453, 225], [512, 250]],
    stops: [[0, '#FAFAFA'], [1, '#D8D7DB']],
  },
  {
    edge: [[0, 51], [32, 75], [115, 131], [215, 132], [299, 163], [383, 184], [427, 168], [470, 157], [512, 155]],
    stops: [[0, '#FAFAFA'], [1, '#D8D7DB']],
  },
  {
    edge: [[0, 65], [49, 97], [121, 85], [224, 79], [298, 151], [345, 156], [391, 136], [445, 143], [512, 112]],
    stops: [[0.1161, 'white'], [0.2777, '#F7F7F7'], [0.6268, '#ECECEC'], [1, '#E8E8E8']],
  },
  {
    edge: [[0, 20], [68, 54], [221, 63], [296, 68], [465, 115], [512, 103]],
    stops: [[0, 'white'], [0.3517, '#F9F9F9'], [1, '#F2F2F2']],
  },
];

function bandPath(edge) {
  const last = edge[edge.length - 1];
  // Down the left side to the edge's start, along the edge, then round by the
  // bottom (when the edge reaches it early) and the right side to the top.
  let d = `M0 0 L${pt(edge[0])}` + smoothThrough(edge);
  if (last[0] < W) d += ` L${W} ${f(last[1])}`;
  return `${d} L${W} 0 Z`;
}

const bg = [
  `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" fill="none">`,
  '<defs>',
  `<clipPath id="frame"><rect width="${W}" height="${H}" rx="10"/></clipPath>`,
  ...bands.map(
    (b, i) =>
      `<linearGradient id="band${i + 1}" x1="0" y1="1" x2="1" y2="0">` +
      b.stops.map(([o, c]) => `<stop offset="${o}" stop-color="${c}"/>`).join('') +
      '</linearGradient>',
  ),
  '</defs>',
  '<g clip-path="url(#frame)">',
  `<rect width="${W}" height="${H}" rx="10" fill="#FAFAFF"/>`,
  ...bands.map((b, i) => `<path d="${bandPath(b.edge)}" fill="url(#band${i + 1})"/>`),
  '</g>',
  '</svg>',
  '',
].join('\n');

// ---- logo: a white rounded hexagon, an open hexagonal ring, a notched block

const cx = 108;
const cy = 108;
// Corners of a hexagon standing on a vertex, clockwise from the top.
const hexagon = (r) =>
  Array.from({ length: 6 }, (_, k) => {
    const a = ((-90 + 60 * k) * Math.PI) / 180;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  });
const lerp = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
const poly = (points) => 'M' + points.map(pt).join(' L') + ' Z';

// The ring is drawn as a thick line along its middle hexagon.
const ringWidth = 27;
const ring = hexagon(66);
const [top, upperRight, lowerRight, bottom, lowerLeft, upperLeft] = ring;
const inward = lerp(lowerRight, [cx, cy], 0.3);
const ringLine = [lerp(bottom, lowerRight, 0.22), bottom, lowerLeft, upperLeft, top, upperRight, lowerRight, inward];

// The block, with a notch cut in from its upper right edge that turns down.
const block = hexagon(34);
const [bTop, bUpperRight] = block;
const along = [bUpperRight[0] - bTop[0], bUpperRight[1] - bTop[1]];
const len = Math.hypot(along[0], along[1]);
const normal = [-along[1] / len, along[0] / len]; // into the block
const notchOuter1 = lerp(bTop, bUpperRight, 0.36);
const notchOuter2 = lerp(bTop, bUpperRight, 0.8);
const depth = 14;
const notchInner1 = [notchOuter1[0] + normal[0] * depth, notchOuter1[1] + normal[1] * depth];
const notchInner2 = [notchOuter2[0] + normal[0] * depth, notchOuter2[1] + normal[1] * depth];
const notchBottom = cy + 12;
const blockOutline = [
  bTop,
  notchOuter1,
  notchInner1,
  [notchInner1[0], notchBottom],
  [notchInner2[0], notchBottom],
  notchInner2,
  notchOuter2,
  ...block.slice(1),
];

const shadow = (id, dx, dy, deviation) =>
  `<filter id="${id}" x="-20%" y="-20%" width="150%" height="150%" color-interpolation-filters="sRGB">` +
  `<feGaussianBlur in="SourceAlpha" stdDeviation="${deviation}"/>` +
  `<feOffset dx="${dx}" dy="${dy}" result="blur"/>` +
  `<feFlood flood-color="#000" flood-opacity="0.25"/>` +
  `<feComposite in2="blur" operator="in"/>` +
  `<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>` +
  `</filter>`;

const logo = [
  '<svg xmlns="http://www.w3.org/2000/svg" width="227" height="225" viewBox="0 0 227 225" fill="none">',
  '<defs>',
  shadow('plate-shadow', 5, 5, 7),
  shadow('mark-shadow', 0, 4, 2),
  `<linearGradient id="ring-fill" x1="0" y1="${f(cy + 66 + ringWidth)}" x2="0" y2="${f(cy - 66 - ringWidth)}" gradientUnits="userSpaceOnUse">` +
    '<stop offset="0" stop-color="#637EF3"/><stop offset="1" stop-color="#7562F0"/></linearGradient>',
  '</defs>',
  `<path d="${poly(hexagon(100))}" fill="#FAFAFF" stroke="#FAFAFF" stroke-width="14" stroke-linejoin="round" filter="url(#plate-shadow)"/>`,
  `<path d="M${ringLine.map(pt).join(' L')}" stroke="url(#ring-fill)" stroke-width="${ringWidth}" stroke-linejoin="round" filter="url(#mark-shadow)"/>`,
  `<path d="${poly(blockOutline)}" fill="#3B475B" stroke="#3B475B" stroke-width="5" stroke-linejoin="round" filter="url(#mark-shadow)"/>`,
  '</svg>',
  '',
].join('\n');

writeFileSync(assets + 'bg.svg', bg);
writeFileSync(assets + 'logo.svg', logo);
