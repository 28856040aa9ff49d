// Screenshots of the built page in its states, for a look at the layout
// outside the real window: serves dist/ on 127.0.0.1 with a stand-in bridge
// that plays one state, and photographs it with headless Chromium (Debian
// package `chromium`). The real check is the shell's window in WebKitGTK.
//
//   npm run build && node scripts/screenshot.mjs [out-dir]
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const out = resolve(process.argv[2] ?? 'screenshots');
const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// Events each state plays after start_download, as [delay ms, event, payload].
const states = {
  waiting: [],
  downloading: [
    [300, 'download-progress', { downloaded: 9_000_000, total: 188_000_000 }],
    [900, 'download-progress', { downloaded: 47_000_000, total: 188_000_000 }],
  ],
  unpacking: [
    [300, 'download-progress', { downloaded: 188_000_000, total: 188_000_000 }],
    [600, 'extract-progress', { processed: 310, total: 500 }],
  ],
  failed: [
    [300, 'download-progress', { downloaded: 60_000_000, total: 188_000_000 }],
    [600, 'error', 'error sending request for url (https://download.example/jre.zip)'],
  ],
};

function bridgeScript(steps) {
  return `<script>
  (() => {
    const handlers = {};
    const steps = ${JSON.stringify(steps)};
    window.__TERVOLD_BRIDGE__ = {
      listen(event, handler) { (handlers[event] ||= []).push(handler); return Promise.resolve(1); },
      invoke(name) {
        if (name === 'start_download') {
          for (const [delay, event, payload] of steps) {
            setTimeout(() => (handlers[event] || []).forEach((h) => h({ event, payload })), delay);
          }
        }
        return Promise.resolve(null);
      },
      minimize: () => Promise.resolve(),
      startDragging: () => Promise.resolve(),
      toggleMaximize: () => Promise.resolve(),
    };
  })();
  </script>`;
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = normalize(join(dist, decodeURIComponent(url.pathname)));
  if (!path.startsWith(dist)) {
    res.writeHead(403).end();
    return;
  }
  try {
    let body = readFileSync(path);
    if (url.pathname === '/index.html') {
      const steps = states[url.searchParams.get('state')] ?? [];
      body = body.toString('utf8').replace('<head>', `<head>${bridgeScript(steps)}`);
    }
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});

// The server answers on this process's event loop, so Chromium runs beside it.
server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  mkdirSync(out, { recursive: true });
  try {
    for (const state of Object.keys(states)) {
      const file = join(out, `${state}.png`);
      await run(
        'chromium',
        [
          '--headless',
          '--no-sandbox',
          '--disable-gpu',
          '--hide-scrollbars',
          '--default-background-color=00000000',
          '--window-size=512,300',
          '--virtual-time-budget=3000',
          `--screenshot=${file}`,
          `http://127.0.0.1:${port}/index.html?state=${state}`,
        ],
        { timeout: 120_000 },
      );
      console.log(file);
    }
  } finally {
    server.close();
  }
});
