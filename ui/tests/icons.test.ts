// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { closeIcon, closeSvg, crossCells, minimizeIcon, minimizeSvg } from '../src/lib/icons';

function attrs(svg: string, tag: string) {
  return [...svg.matchAll(new RegExp(`<${tag} ([^>]*)/>`, 'g'))].map((m) =>
    Object.fromEntries([...m[1].matchAll(/([\w-]+)="([^"]*)"/g)].map((a) => [a[1], a[2]])),
  );
}

describe('title bar icons', () => {
  it.each([
    ['close', closeSvg, closeIcon],
    ['minimize', minimizeSvg, minimizeIcon],
  ])('%s: the frame has its outer edge on (4, 4)-(28, 28) with radius 20/7 and width 8/7', (_n, svg, url) => {
    expect(decodeURIComponent(url.replace('data:image/svg+xml,', ''))).toBe(svg);
    expect(svg).toMatch(/^<svg [^>]*width="32" height="32" viewBox="0 0 32 32"/);
    const frame = attrs(svg, 'rect').find((r) => r.stroke)!;
    const x = Number(frame.x);
    const w = Number(frame.width);
    const half = Number(frame['stroke-width']) / 2;
    expect(Number(frame['stroke-width'])).toBeCloseTo(8 / 7, 12);
    expect(x - half).toBeCloseTo(4, 12);
    expect(Number(frame.y) - half).toBeCloseTo(4, 12);
    expect(x + w + half).toBeCloseTo(28, 12);
    expect(Number(frame.rx) + half).toBeCloseTo(20 / 7, 12);
    expect(frame.fill).toBe('none');
    for (const r of attrs(svg, 'rect')) expect(r.fill === 'none' ? r.stroke : r.fill).toBe('#94A1A8');
  });

  it('close: fills the 13 cells on both diagonals of a 7 x 7 grid on (10, 10)-(22, 22)', () => {
    const cells = crossCells();
    expect(cells).toHaveLength(13);
    const size = 12 / 7;
    const keys = new Set(cells.map((c) => `${Math.round((c.x - 10) / size)},${Math.round((c.y - 10) / size)}`));
    expect(keys.size).toBe(13);
    for (let i = 0; i < 7; i++) {
      expect(keys.has(`${i},${i}`)).toBe(true);
      expect(keys.has(`${6 - i},${i}`)).toBe(true);
    }
    for (const c of cells) {
      expect(c.size).toBeCloseTo(size, 12);
      expect(c.x).toBeGreaterThanOrEqual(10);
      expect(c.x + c.size).toBeLessThanOrEqual(22 + 1e-9);
    }
    expect(attrs(closeSvg, 'rect').filter((r) => r.fill === '#94A1A8')).toHaveLength(13);
  });

  it('minimize: a bar from (9.8667, 21) to (21.8667, 23)', () => {
    const bar = attrs(minimizeSvg, 'rect').find((r) => r.fill !== 'none')!;
    expect([bar.x, bar.y, Number(bar.x) + Number(bar.width), Number(bar.y) + Number(bar.height)]).toEqual([
      '9.8667',
      '21',
      21.8667,
      23,
    ]);
  });
});
