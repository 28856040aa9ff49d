// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { roundHalfAwayFromZero } from '../src/lib/rounding';

describe('roundHalfAwayFromZero', () => {
  // Expected values checked against the exact decimal expansion of each double.
  it.each([
    [0.25, 1, 0.3], // exactly a half: away from zero
    [-0.25, 1, -0.3],
    [0.35, 1, 0.3], // 0.34999999999999997...: below the half
    [0.45, 1, 0.5], // 0.45000000000000001...: above the half
    [0.15, 1, 0.1],
    [0.05, 1, 0.1],
    [1.45, 1, 1.4],
    [10.56, 1, 10.6],
    [9.93, 1, 9.9],
    [1.005, 2, 1],
    [8.345, 2, 8.35],
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [0.5, 0, 1],
    [0.49999999999999994, 0, 0], // the largest double below 0.5
    [4503599627370495.5, 0, 4503599627370496], // halves still exist just below 2^52
    [2 ** 53 + 2, 1, 2 ** 53 + 2], // already whole
    [5e-324, 1, 0], // subnormal
    [123.456, 0, 123],
    [0, 1, 0],
  ])('rounds %d to %i places as %d', (x, places, expected) => {
    expect(roundHalfAwayFromZero(x, places)).toBe(expected);
  });

  it('keeps the sign of a negative value that rounds to zero', () => {
    expect(Object.is(roundHalfAwayFromZero(-0.04, 1), -0)).toBe(true);
  });

  it('passes non-finite values through', () => {
    expect(roundHalfAwayFromZero(Infinity, 1)).toBe(Infinity);
    expect(roundHalfAwayFromZero(Number.NaN, 1)).toBeNaN();
  });

  it('agrees with an exact decimal rounding over many values', () => {
    // Node's toFixed works on the exact binary value with halves rounded up
    // in magnitude, which makes it a usable oracle here (not in every engine).
    let seed = 12345;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    for (let i = 0; i < 20000; i++) {
      const places = i % 4;
      // Many values land on or next to a half at the rounding position.
      const base = Math.floor(random() * 1e6) / 10 ** (places + 1);
      const x = (i % 2 ? -1 : 1) * (i % 3 ? base : random() * 1000);
      const magnitude = Number(Math.abs(x).toFixed(places));
      expect(roundHalfAwayFromZero(x, places), `${x} to ${places}`).toBe(x < 0 ? -magnitude : magnitude);
    }
  });
});
