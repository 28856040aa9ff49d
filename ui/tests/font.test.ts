// @vitest-environment node
// The page bundles one variable Open Sans file; this reads its axes out of the
// built WOFF2 so that a package update that swaps in a static or
// weight-only cut is noticed.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';

const assets = fileURLToPath(new URL('../dist/_app/immutable/assets/', import.meta.url));

const knownTags =
  'cmap head hhea hmtx maxp name OS/2 post cvt  fpgm glyf loca prep CFF  VORG EBDT EBLC gasp hdmx kern LTSH PCLT VDMX vhea vmtx BASE GDEF GPOS GSUB EBSC JSTF MATH CBDT CBLC COLR CPAL SVG  sbix acnt avar bdat bloc bsln cvar fdsc feat fmtx fvar gvar hsty just lcar mort morx opbd prop trak Zapf Silf Glat Gloc Feat Sill'
    .match(/.{4}\s?/g)!
    .map((t) => t.slice(0, 4));

/** The tables of a WOFF2 file, decompressed (transformed tables stay transformed). */
function woff2Tables(file: Buffer): Map<string, Buffer> {
  expect(file.toString('latin1', 0, 4)).toBe('wOF2');
  const numTables = file.readUInt16BE(12);
  const compressedSize = file.readUInt32BE(20);
  let pos = 48;
  const base128 = () => {
    let value = 0;
    for (let i = 0; i < 5; i++) {
      const byte = file[pos++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
    throw new Error('bad UIntBase128');
  };
  const directory: Array<{ tag: string; length: number }> = [];
  for (let i = 0; i < numTables; i++) {
    const flags = file[pos++];
    const index = flags & 0x3f;
    const tag = index === 63 ? file.toString('latin1', pos, (pos += 4)) : knownTags[index];
    const version = flags >> 6;
    const origLength = base128();
    const transformed = tag === 'glyf' || tag === 'loca' ? version === 0 : version !== 0;
    const length = transformed ? base128() : origLength;
    directory.push({ tag, length });
  }
  const data = brotliDecompressSync(file.subarray(pos, pos + compressedSize));
  const tables = new Map<string, Buffer>();
  let offset = 0;
  for (const { tag, length } of directory) {
    tables.set(tag, data.subarray(offset, offset + length));
    offset += length;
  }
  return tables;
}

describe('the bundled font', () => {
  it('is one variable Open Sans with weight 300 to 800 and width 75 to 100', () => {
    const fonts = readdirSync(assets).filter((n) => /\.(woff2|ttf|otf|woff)$/.test(n));
    expect(fonts).toHaveLength(1);
    const tables = woff2Tables(readFileSync(join(assets, fonts[0])));
    expect(tables.has('glyf')).toBe(true); // TrueType outlines

    const fvar = tables.get('fvar')!;
    const axesOffset = fvar.readUInt16BE(4);
    const axisCount = fvar.readUInt16BE(8);
    const axisSize = fvar.readUInt16BE(10);
    const axes = Object.fromEntries(
      Array.from({ length: axisCount }, (_, i) => {
        const at = axesOffset + i * axisSize;
        const fixed = (o: number) => fvar.readInt32BE(at + o) / 65536;
        return [fvar.toString('latin1', at, at + 4), [fixed(4), fixed(12)]];
      }),
    );
    expect(axes).toEqual({ wght: [300, 800], wdth: [75, 100] });

    // The family name, from the name table (UTF-16BE records, name ID 1).
    const name = tables.get('name')!;
    const count = name.readUInt16BE(2);
    const strings = name.readUInt16BE(4);
    const families = new Set<string>();
    for (let i = 0; i < count; i++) {
      const rec = 6 + i * 12;
      if (name.readUInt16BE(rec) !== 3 || name.readUInt16BE(rec + 6) !== 1) continue;
      const start = strings + name.readUInt16BE(rec + 10);
      const bytes = Buffer.from(name.subarray(start, start + name.readUInt16BE(rec + 8)));
      families.add(bytes.swap16().toString('utf16le'));
    }
    expect([...families]).toContain('Open Sans');
  });
});
