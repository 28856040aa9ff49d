// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { progressValueText } from '../src/lib/progressText';

describe('progressValueText', () => {
  it.each([
    // percentage, speedMb, totalLabel, error -> spoken value
    [0, '', '', '', '0 %'], // waiting: the placeholder is no reading
    [42.7, '12.5', '188 MB', '', '42 %, 12.5 Mbps, 188 MB'],
    [99.99, '150', '188 MB', '', '99 %, 150 Mbps, 188 MB'], // "100 %" only once full
    [100, '48', '10 MB', '', '100 %, 48 Mbps, 10 MB'],
    [100 / 3, '0', '', '', '33 %, 0 Mbps'], // a reading of 0 is still a reading
    [62, '--', '188 MB', '', '62 %, 188 MB'], // unpacking: no speed to say
    [10, 'ERR', '10 MB', 'connection reset', '10 %, 10 MB'], // the alert says it
    [0, 'ERR', '', 'No space left on device (os error 28)', '0 %'],
    [0, 'ERR', '', '', '0 %, ERR'], // a failure without a message
    [10, '4.8', '10 MB', 'boom', '10 %, 4.8 Mbps, 10 MB'], // a download event after a failure
  ])('%d %%, speed %j, label %j, error %j reads %j', (percentage, speedMb, totalLabel, error, text) => {
    expect(progressValueText({ percentage, speedMb, totalLabel, error })).toBe(text);
  });
});
