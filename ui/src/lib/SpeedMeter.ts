import { appConfig } from './config';
import { roundHalfAwayFromZero } from './rounding';

export interface SpeedReading {
  /** Text for the speed value, in Mbps. */
  speed: string;
  /** Share downloaded, 0 to 100, unrounded. */
  percentage: number;
}

/** Bits in one "megabit" of the speed display. */
const bitsPerMegabit = 1024 * 1024;

/**
 * Turns cumulative download counts into a smoothed speed in Mbps and a
 * percentage. Times are wall-clock milliseconds read at each call; the clock
 * is a parameter only so that it can be driven directly.
 */
export class SpeedMeter {
  lastProgress = 0;
  lastTimestamp: number;
  speedSamples: number[] = [];
  lastDisplayedSpeed = 0;
  lastUpdateTime = 0;
  updateInterval = 200;

  readonly #now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.#now = now;
    this.lastTimestamp = now();
  }

  update(downloaded: number, total: number): SpeedReading {
    const now = this.#now();
    const percentage = this.percentageCalculation(downloaded, total);

    // A clock set back makes this negative, which keeps the gate shut until
    // the clock has caught up again.
    if (now - this.lastUpdateTime < this.updateInterval) {
      return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
    }

    const elapsed = now - this.lastTimestamp;
    if (elapsed > 0) {
      // A count below the last one means the download started over from
      // its first byte: what it holds now is all that came since the last
      // update, never less than nothing.
      const moved = downloaded >= this.lastProgress ? downloaded - this.lastProgress : downloaded;
      const sample = ((moved / (elapsed / 1000)) * 8) / bitsPerMegabit;
      this.speedSamples.push(sample);
      if (this.speedSamples.length > appConfig.download.speedSamples) this.speedSamples.shift();
      let sum = 0;
      for (const s of this.speedSamples) sum += s;
      const mean = sum / this.speedSamples.length;
      const smoothed = this.lastDisplayedSpeed * 0.7 + mean * 0.3;
      this.lastDisplayedSpeed = roundHalfAwayFromZero(smoothed, 1);
    }

    this.lastProgress = downloaded;
    this.lastTimestamp = now;
    this.lastUpdateTime = now;
    return { speed: this.formatSpeed(this.lastDisplayedSpeed), percentage };
  }

  /** Starts a new measurement; the shown speed and the gate carry over. */
  reset(): void {
    this.lastProgress = 0;
    this.lastTimestamp = this.#now();
    this.speedSamples = [];
  }

  formatSpeed(speed: number): string {
    if (speed > 100) return String(Math.round(speed));
    // String() gives the shortest text that reads back as the same number,
    // which drops a ".0" and writes negative zero as "0".
    return String(speed);
  }

  formatTotalLabel(bytes: number): string {
    const megabytes = roundHalfAwayFromZero(bytes / 1000 / 1000, 0);
    return `${megabytes === 0 ? 0 : megabytes} MB`;
  }

  percentageCalculation(done: number, total: number): number {
    if (total > 0) return Math.min((done / total) * 100, 100);
    return 0;
  }
}
