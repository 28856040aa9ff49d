// What a screen reader says for the progress bar: the figures a sighted user
// reads in the speed box beside it, after the share done. The speed box
// itself is hidden from assistive technology, so this text is the only place
// where its figures are read, once.

/** The text that the view shows for the speed while there is no reading. */
export const noReading = '--';
/** The text that the view shows for the speed after a failure. */
export const failedReading = 'ERR';

export interface ShownValues {
  /** Share done in per cent, as the bar draws it. */
  percentage: number;
  /** The speed box's figure: empty before the run, "--" while unpacking, "ERR" after a failure. */
  speedMb: string;
  /** The size under the figure, for instance "188 MB"; empty while there is none. */
  totalLabel: string;
  /** The error line; empty while there is no failure. */
  error: string;
}

/**
 * The bar's spoken value, for instance "42 %, 12.5 Mbps, 188 MB". The share
 * is rounded down, so "100 %" is said only once the bar is full. "ERR" is
 * left out while the error line, which is announced on its own, holds the
 * failure; a failure without a message keeps it, or nothing would tell it.
 */
export function progressValueText({ percentage, speedMb, totalLabel, error }: ShownValues): string {
  const parts = [`${Math.floor(percentage)} %`];
  if (speedMb === failedReading) {
    if (error === '') parts.push(failedReading);
  } else if (speedMb !== '' && speedMb !== noReading) {
    parts.push(`${speedMb} Mbps`);
  }
  if (totalLabel !== '') parts.push(totalLabel);
  return parts.join(', ');
}
