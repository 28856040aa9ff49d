// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SpeedMeter } from '../src/lib/SpeedMeter';

/** A meter on a clock that the test sets. */
function meterAt(start: number) {
  const clock = { now: start };
  const meter = new SpeedMeter(() => clock.now);
  return { meter, clock };
}

const MiB = 1024 * 1024;
/** Bytes that a steady rate in Mbps moves in the given milliseconds. */
const bytesFor = (mbps: number, ms: number) => ((mbps * MiB) / 8) * (ms / 1000);

describe('SpeedMeter.update', () => {
  it('follows the worked sequence', () => {
    const { meter, clock } = meterAt(1000);
    meter.reset();
    const total = 10_485_760;
    const steps: Array<[number, number, string, number]> = [
      [1500, 1_048_576, '4.8', 10],
      [1600, 2_097_152, '4.8', 20], // gated
      [1750, 2_097_152, '10.6', 20],
    ];
    for (const [time, downloaded, speed, percentage] of steps) {
      clock.now = time;
      expect(meter.update(downloaded, total)).toEqual({ speed, percentage });
    }
    expect(meter.speedSamples).toEqual([16, 32]);
    expect(meter.lastDisplayedSpeed).toBe(10.6);
  });

  it.each([
    [10, ['3', '5.1', '6.6', '7.6', '8.3', '8.8', '9.2', '9.4', '9.6', '9.7', '9.8', '9.9', '9.9', '9.9'], '9.9'],
    [200, ['60', '102', '131', '152'], '200'],
  ])('shows a steady %d Mbps rising as given, then settles', (mbps, rising, settled) => {
    const { meter, clock } = meterAt(5000);
    meter.reset();
    let downloaded = 0;
    const step = () => {
      clock.now += 200;
      downloaded += bytesFor(mbps, 200);
      return meter.update(downloaded, 1e12).speed;
    };
    expect(rising.map(step)).toEqual(rising);
    const later = Array.from({ length: 100 }, step);
    expect(later.slice(-20)).toEqual(Array(20).fill(settled));
    expect(meter.speedSamples).toHaveLength(30);
  });

  it('computes the first call after construction, as lastUpdateTime starts at 0', () => {
    const epoch = 1_700_000_000_000;
    const { meter, clock } = meterAt(epoch);
    clock.now = epoch + 1;
    meter.update(MiB, 0);
    expect(meter.lastUpdateTime).toBe(epoch + 1);
    expect(meter.speedSamples).toHaveLength(1);
  });

  it('computes an update at exactly the interval and gates one just below it', () => {
    const { meter, clock } = meterAt(0);
    meter.reset();
    clock.now = 1000;
    meter.update(MiB, 0);
    clock.now = 1199;
    meter.update(2 * MiB, 0);
    expect(meter.lastUpdateTime).toBe(1000);
    clock.now = 1200;
    meter.update(2 * MiB, 0);
    expect(meter.lastUpdateTime).toBe(1200);
    expect(meter.speedSamples).toHaveLength(2);
  });

  it('gates every call after the clock is set back, until it passes the last update by 200 ms', () => {
    const { meter, clock } = meterAt(10_000);
    meter.reset();
    clock.now = 10_500;
    const first = meter.update(MiB, 4 * MiB);
    for (const time of [9_000, 10_000, 10_699]) {
      clock.now = time;
      const reading = meter.update(3 * MiB, 4 * MiB);
      expect(reading).toEqual({ speed: first.speed, percentage: 75 });
      expect(meter.lastUpdateTime).toBe(10_500);
      expect(meter.lastProgress).toBe(MiB);
    }
    clock.now = 10_700;
    meter.update(3 * MiB, 4 * MiB);
    expect(meter.lastUpdateTime).toBe(10_700);
  });

  it('takes no sample when the first update falls in the reset millisecond', () => {
    const { meter, clock } = meterAt(0);
    clock.now = 2000;
    meter.reset();
    expect(meter.update(5 * MiB, 10 * MiB)).toEqual({ speed: '0', percentage: 50 });
    expect(meter.speedSamples).toEqual([]);
    // Those bytes are never measured: the next sample starts from them.
    clock.now = 2200;
    meter.update(5 * MiB, 10 * MiB);
    expect(meter.speedSamples).toEqual([0]);
  });

  it('drops the oldest sample once there are more than 30', () => {
    const { meter, clock } = meterAt(0);
    meter.reset();
    let downloaded = 0;
    for (let i = 1; i <= 31; i++) {
      clock.now += 1000;
      downloaded += (i * MiB) / 8; // sample i Mbps
      meter.update(downloaded, 1e12);
    }
    expect(meter.speedSamples).toHaveLength(30);
    expect(meter.speedSamples[0]).toBe(2);
    expect(meter.speedSamples[29]).toBe(31);
  });

  it('takes a falling count as a download started over: the new count is what moved', () => {
    const { meter, clock } = meterAt(0);
    meter.reset();
    clock.now = 1000;
    expect(meter.update(MiB, 100 * MiB).speed).toBe('2.4'); // sample 8
    clock.now = 2000;
    // Back to a quarter MiB: 2 Mbps since the last update, not -6.
    expect(meter.update(MiB / 4, 100 * MiB)).toEqual({ speed: '3.2', percentage: 0.25 });
    expect(meter.speedSamples).toEqual([8, 2]);
    expect(meter.lastProgress).toBe(MiB / 4);
  });

  it('keeps the shown speed and the gate over a reset, and restarts the samples', () => {
    const { meter, clock } = meterAt(0);
    meter.reset();
    clock.now = 1000;
    meter.update(MiB, 0);
    const shown = meter.lastDisplayedSpeed;
    clock.now = 1100;
    meter.reset();
    expect(meter).toMatchObject({ lastProgress: 0, lastTimestamp: 1100, speedSamples: [] });
    expect(meter.lastDisplayedSpeed).toBe(shown);
    expect(meter.lastUpdateTime).toBe(1000);
  });
});

describe('SpeedMeter across a broken download', () => {
  // The events a download sends at a steady 10 Mbps, one every 301 ms, until
  // its transfer breaks at 60 MiB; then none while it waits (and, for a stall,
  // while the read times out); then those of the next attempt, which goes on
  // from the bytes on disk (206) or starts over from 0 (200).
  const rate = 10;
  const every = 301;
  const total = 128 * MiB;

  it.each([
    ['a reset, then a 1 s wait, then the rest', 1_000, 'continue'],
    ['a 30 s stall, a 4 s wait, then the rest', 34_000, 'continue'],
    ['a reset, then a 1 s wait, then the whole again', 1_000, 'restart'],
    ['a 30 s stall, a 2 s wait, then the whole again', 32_000, 'restart'],
  ] as const)('%s: the speed neither jumps nor goes below 0', (_name, pause, next) => {
    const { meter, clock } = meterAt(10_000);
    meter.reset();
    const shown: number[] = [];
    const percentages: number[] = [];
    let downloaded = 0;
    const send = () => {
      const reading = meter.update(downloaded, total);
      shown.push(Number(reading.speed));
      percentages.push(reading.percentage);
    };
    while (downloaded + bytesFor(rate, every) <= 60 * MiB) {
      clock.now += every;
      downloaded += bytesFor(rate, every);
      send();
    }
    const before = shown.length;
    const steady = shown[before - 1];
    clock.now += pause;
    if (next === 'restart') downloaded = 0;
    for (let i = 0; i < 60; i++) {
      clock.now += every;
      downloaded += bytesFor(rate, every);
      send();
    }
    const after = shown.slice(before);
    expect(Math.min(...after)).toBeGreaterThanOrEqual(0);
    // No update after the break shows more than the line really carried.
    expect(Math.max(...after)).toBeLessThanOrEqual(rate);
    // The pause never lifts the speed, which then comes back to the rate.
    expect(after[0]).toBeLessThanOrEqual(steady);
    expect(after[after.length - 1]).toBeGreaterThanOrEqual(steady);
    const falls = percentages.filter((p, i) => i > 0 && p < percentages[i - 1]).length;
    expect(falls).toBe(next === 'restart' ? 1 : 0);
  });
});

describe('SpeedMeter formatting', () => {
  const meter = new SpeedMeter(() => 0);

  it.each([
    [100, '100'],
    [100.4, '100'],
    [100.5, '101'],
    [150.7, '151'],
    [99.9, '99.9'],
    [5, '5'],
    [0, '0'],
    [-0, '0'],
    [-2.4, '-2.4'],
    [10.6, '10.6'],
  ])('formatSpeed(%d) is %s', (speed, text) => {
    expect(meter.formatSpeed(speed)).toBe(text);
  });

  it.each([
    [0, '0 MB'],
    [499_999, '0 MB'],
    [500_000, '1 MB'],
    [1_499_999, '1 MB'],
    [2_500_000, '3 MB'],
    [187_654_321, '188 MB'],
    [1_000_000_000_000, '1000000 MB'],
  ])('formatTotalLabel(%d) is %s', (bytes, text) => {
    expect(meter.formatTotalLabel(bytes)).toBe(text);
  });

  it.each([
    [5, 0, 0],
    [0, 0, 0],
    [7, -1, 0],
    [11, 10, 100],
    [1, 3, 33.33333333333333],
    [10, 10, 100],
    [-1, 10, -10], // no lower bound
  ])('percentageCalculation(%d, %d) is %d', (done, total, expected) => {
    expect(meter.percentageCalculation(done, total)).toBe(expected);
  });
});
