// @vitest-environment node
// Checks the built page as the shell embeds it: `npm test` builds dist/ first.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

/** The references by which one file makes the web view load another. */
function references(path: string, text: string): string[] {
  const found: string[] = [];
  const collect = (re: RegExp) => {
    for (const m of text.matchAll(re)) found.push(m[1]);
  };
  if (path.endsWith('.html')) {
    collect(/\s(?:href|src)="([^"]*)"/g);
    collect(/import\("([^"]*)"\)/g);
    // The style sheet, when the build put it into the document.
    collect(/url\(\s*["']?([^"')]+)["']?\s*\)/g);
  } else if (path.endsWith('.css')) {
    collect(/url\(\s*["']?([^"')]+)["']?\s*\)/g);
  } else if (path.endsWith('.js')) {
    collect(/\bfrom\s*["'`]([^"'`]+)["'`]/g);
    collect(/\bimport\s*\(\s*["'`]([^"'`]+)["'`]\s*\)/g);
    collect(/\bimport\s*["'`]([^"'`]+)["'`]/g);
    // Relative to the module itself, with or without a leading "./".
    for (const m of text.matchAll(/new URL\(\s*["'`]([^"'`]+)["'`]\s*,\s*import\.meta\.url\)/g)) {
      found.push(/^(\.\.?\/|\/|[a-z][a-z0-9+.-]*:)/i.test(m[1]) ? m[1] : `./${m[1]}`);
    }
  }
  return found.filter((ref) => !ref.startsWith('data:'));
}

describe('the built page', () => {
  it('exists', () => {
    expect(existsSync(join(dist, 'index.html')), 'run `npm run build` first').toBe(true);
  });

  it('is a document titled Tervold Launcher that carries the view\'s first markup and its style sheet', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="utf-8"/);
    expect(html).toMatch(/<title>Tervold Launcher<\/title>/);
    expect(html).toMatch(/<link rel="icon" href="\.\/favicon\.png"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1"/);
    // The window can paint the view before any script has run: the style
    // sheet is named in the head (or written there), the name and an empty
    // bar are in the body.
    const head = html.slice(0, html.indexOf('<body>'));
    const linked = head.match(/<link href="(\.\/[^"]+\.css)" rel="stylesheet">/)?.[1];
    const style = linked
      ? readFileSync(join(dist, linked), 'utf8')
      : (head.match(/<style[^>]*>([\s\S]*?)<\/style>/)?.[1] ?? '');
    expect(style).toMatch(/\.progress-bar/);
    expect(style).toMatch(/@font-face/);
    const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>')).trim();
    expect(body).toMatch(/^<div style="display: contents">[\s\S]*<\/script>\s*<\/div>$/);
    expect(body).toMatch(/<p [^>]*>Tervold Launcher<\/p>/);
    expect(body).toMatch(/<div class="progress-bar[^"]*"[^>]*><div style="width: 0%;/);
    // A screen reader finds the bar and the alert region in that first markup.
    expect(body).toMatch(/<div class="progress-bar[^"]*" role="progressbar" [^>]*aria-valuenow="0" aria-valuetext="0 %">/);
    expect(body).toMatch(/<div class="error-label[^"]*" role="alert">/);
    expect(body).toMatch(/<img alt="logo" src="[^"]*logo\.[^"]*\.svg"/);
    // The script that takes the markup over comes after it.
    expect(body.search(/\.start\(element/)).toBeGreaterThan(body.indexOf('Tervold Launcher</p>'));
  });

  it('refers only to its own files, by relative or root paths that exist', () => {
    const all = files(dist);
    const checked: string[] = [];
    for (const path of all.filter((p) => /\.(html|css|js)$/.test(p))) {
      for (const ref of references(path, readFileSync(path, 'utf8'))) {
        const where = `${relative(dist, path)} -> ${ref}`;
        expect(ref, where).not.toMatch(/^[a-z][a-z0-9+.-]*:|^\/\//i);
        expect(ref, where).toMatch(/^(\.\.?\/|\/)/);
        const target = ref.startsWith('/') ? join(dist, ref) : join(dirname(path), ref);
        expect(existsSync(target.split(/[?#]/)[0]), where).toBe(true);
        checked.push(posix.basename(target));
      }
    }
    // The images, the font and the style sheet are reached through these references.
    for (const kind of [/^logo\..*\.svg$/, /^bg\..*\.svg$/, /\.woff2$/, /\.css$/, /^favicon\.png$/]) {
      expect(checked.some((name) => kind.test(name)), String(kind)).toBe(true);
    }
  });

  it('ships the favicon as a 256 x 256 RGBA PNG', () => {
    const png = readFileSync(join(dist, 'favicon.png'));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.toString('ascii', 12, 16)).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([256, 256]);
    expect([png[24], png[25]]).toEqual([8, 6]); // 8 bits per channel, RGBA
  });

  it('ships the images at their sizes', () => {
    const assets = files(join(dist, '_app/immutable/assets'));
    const svg = (name: string) => readFileSync(assets.find((p) => posix.basename(p).startsWith(`${name}.`))!, 'utf8');
    expect(svg('logo')).toMatch(/<svg [^>]*width="227" height="225" viewBox="0 0 227 225"/);
    expect(svg('bg')).toMatch(/<svg [^>]*width="512" height="299" viewBox="0 0 512 299"/);
  });
});
