// The two title-bar icons, 32 x 32, drawn in code and handed to <img> as
// data URLs so that they need no files of their own.

const colour = '#94A1A8';

// The frame: a rounded square whose outer edge runs from (4, 4) to (28, 28)
// with an outer corner radius of 20/7 and a line 8/7 wide. A stroke is
// centred on its path, so the path sits half a line inside the outer edge.
const line = 8 / 7;
const inset = 4 + line / 2;
const frame =
  `<rect x="${inset}" y="${inset}" width="${28 - 4 - line}" height="${28 - 4 - line}" ` +
  `rx="${20 / 7 - line / 2}" fill="none" stroke="${colour}" stroke-width="${line}"/>`;

/** Cells of the close icon's stepped cross: both diagonals of a 7 x 7 grid on (10, 10)-(22, 22). */
export function crossCells(): Array<{ x: number; y: number; size: number }> {
  const n = 7;
  const size = 12 / n;
  const cells: Array<{ x: number; y: number; size: number }> = [];
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (col === row || col === n - 1 - row) {
        cells.push({ x: 10 + col * size, y: 10 + row * size, size });
      }
    }
  }
  return cells;
}

function svg(body: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">` +
    frame +
    body +
    `</svg>`
  );
}

function dataUrl(markup: string): string {
  return `data:image/svg+xml,${encodeURIComponent(markup)}`;
}

export const closeSvg = svg(
  crossCells()
    .map((c) => `<rect x="${c.x}" y="${c.y}" width="${c.size}" height="${c.size}" fill="${colour}"/>`)
    .join(''),
);

export const minimizeSvg = svg(`<rect x="9.8667" y="21" width="12" height="2" fill="${colour}"/>`);

export const closeIcon = dataUrl(closeSvg);
export const minimizeIcon = dataUrl(minimizeSvg);
