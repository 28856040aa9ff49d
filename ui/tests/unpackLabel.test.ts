// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keepsDownloadLabel } from '../src/lib/unpackLabel';

describe('keepsDownloadLabel', () => {
  it.each([
    // [extract total, download total, keeps]
    [500, 188_000_000, true], // ZIP entries of a runtime
    [1, 100, true], // a one-entry ZIP of 100 bytes
    [2_473_684, 188_000_000, true], // as many entries as 188 MB could ever hold
    [2_473_685, 188_000_000, false], // one more cannot be entries: a byte count
    [188_000_000, 188_000_000, false], // tar.gz: the archive's own size
    [187_000_000, 190_000_000, false], // tar.gz smaller than the announced size
    [200_000_000, 190_000_000, false], // tar.gz larger than the announced size
    [3, undefined, false], // no download label to keep
  ])('extract total %d after a download of %s keeps the label: %s', (extractTotal, downloadTotal, keeps) => {
    expect(keepsDownloadLabel(extractTotal, downloadTotal)).toBe(keeps);
  });
});
