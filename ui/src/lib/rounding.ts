// Rounds to a number of decimal places, a half away from zero, judged on the
// exact binary value of the double rather than on its shortest decimal text.
// Scaling first (Math.round(x * 10) / 10) is wrong for this: 0.35 * 10 is
// exactly 3.5 in doubles although 0.35 itself lies just below 0.35, so the
// exact value is taken apart into mantissa and power of two and compared in
// integers.

const scratch = new DataView(new ArrayBuffer(8));

/** Splits a finite non-zero double into an integer mantissa and a power of two. */
function decompose(x: number): { mantissa: bigint; exponent: number } {
  scratch.setFloat64(0, x);
  const hi = scratch.getUint32(0);
  const lo = scratch.getUint32(4);
  const biased = (hi >>> 20) & 0x7ff;
  let mantissa = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  if (biased === 0) {
    return { mantissa, exponent: -1074 };
  }
  mantissa |= 1n << 52n;
  return { mantissa, exponent: biased - 1075 };
}

export function roundHalfAwayFromZero(x: number, decimals: number): number {
  if (!Number.isInteger(decimals) || decimals < 0 || decimals > 20) {
    throw new RangeError(`unsupported number of decimals: ${decimals}`);
  }
  // At 2^52 and above every double is a whole number: nothing to round.
  if (!Number.isFinite(x) || x === 0 || Math.abs(x) >= 2 ** 52) return x;

  const sign = x < 0 ? -1 : 1;
  const { mantissa, exponent } = decompose(Math.abs(x));
  const scale = 10n ** BigInt(decimals);
  let scaled: bigint;
  if (exponent >= 0) {
    scaled = (mantissa << BigInt(exponent)) * scale;
  } else {
    const numerator = mantissa * scale;
    const denominator = 1n << BigInt(-exponent);
    scaled = numerator / denominator;
    if ((numerator % denominator) * 2n >= denominator) scaled += 1n;
  }
  // Both operands are exact doubles and IEEE division rounds correctly, so
  // this is the double nearest to the rounded decimal.
  return (sign * Number(scaled)) / Number(scale);
}
