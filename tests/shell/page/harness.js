// Test page for the window module. The scenario comes from the query
// ("index.html?events"); results go back to the native test through the
// bridge's own invoke('report', ...), so the page is checked through the same
// channel the real page uses.
import { deep } from '/nested/deep.js';

const bridge = window.__TERVOLD_BRIDGE__;
const params = new URLSearchParams(location.search);
const scenario = [...params.keys()][0] || '';
const report = (data) => bridge.invoke('report', { scenario, data });
const settle = (p) =>
  p.then((value) => ({ ok: true, value: value === undefined ? '(undefined)' : value }),
         (error) => ({ ok: false, error: String(error) }));

const scenarios = {
  async commands() {
    const r = {};
    r.start = await settle(bridge.invoke('start_download', {}));
    r.unknown = await settle(bridge.invoke('no_such_command', {}));
    r.caseDiffers = await settle(bridge.invoke('Start_Download', {}));
    r.trailingSpace = await settle(bridge.invoke('close_app ', {}));
    r.argsNotObject = await settle(bridge.invoke('start_download', 5));
    // A name that only begins like a command is another name.
    r.nulClose = await settle(bridge.invoke('close_app\u0000x', {}));
    r.nulStart = await settle(bridge.invoke('start_download\u0000', {}));
    await report(r);
    // The test's loop ends only through this.
    bridge.invoke('close_app', {});
  },

  async events() {
    const seen = [];
    let badPayloads = 0;
    let finish;
    const done = new Promise((resolve) => { finish = resolve; });
    await bridge.listen('extract-progress', (e) => {
      if (e.event !== 'extract-progress' || typeof e.payload !== 'object' ||
          typeof e.payload.processed !== 'number' || e.payload.total !== 5000) badPayloads++;
      seen.push(e.payload.processed);
    });
    await bridge.listen('done', (e) => finish(e.payload));
    await bridge.invoke('emit_burst', {});
    const donePayload = await done;
    let firstOutOfOrder = -1;
    for (let i = 0; i < seen.length; i++) {
      if (seen[i] !== i + 1) { firstOutOfOrder = i; break; }
    }
    await report({ count: seen.length, firstOutOfOrder, badPayloads, done: donePayload });
  },

  async files() {
    const paths = ['/index.html', '/', '/style.css', '/harness.js', '/nested/deep.js',
                   '/data.json', '/logo.svg', '/pixel.png', '/probe.ttf', '/%69ndex.html',
                   '/missing.js', '/index.html/', '/nested', '/nested/', '/style.css.map'];
    const out = {};
    for (const path of paths) {
      const response = await fetch(path);
      const body = await response.arrayBuffer();
      out[path] = { status: response.status, type: response.headers.get('content-type'),
                    size: body.byteLength };
    }
    out.moduleImport = deep;
    await report(out);
  },

  async requests() {
    const r = {};
    r.minimize = await settle(bridge.minimize());
    r.startDragging = await settle(bridge.startDragging());
    r.toggleMaximize = await settle(bridge.toggleMaximize());
    r.listen = await settle(bridge.listen('anything', () => {}));
    r.listenTwice = await settle(bridge.listen('anything', () => {}));
    r.listenNoHandler = await settle(bridge.listen('anything'));
    r.bridgeReplaceable = (() => {
      try { window.__TERVOLD_BRIDGE__ = null; } catch (e) { /* strict mode */ }
      return window.__TERVOLD_BRIDGE__ !== bridge;
    })();
    await report(r);
  },

  async drag() {
    // Watch what the injected script sends, then press the mouse in places.
    const channel = window.webkit.messageHandlers.tervold;
    const post = channel.postMessage.bind(channel);
    const sent = [];
    channel.postMessage = (text) => { sent.push(JSON.parse(text).kind); post(text); };
    const cases = [
      ['name', 0, 1], ['name', 0, 2], ['plain', 0, 1], ['name', 2, 1], ['app', 0, 1],
    ];
    const out = [];
    for (const [id, button, detail] of cases) {
      const target = id === 'app' ? document.querySelector('.app') : document.getElementById(id);
      sent.length = 0;
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, detail }));
      out.push({ id, button, detail, sent: [...sent] });
    }
    channel.postMessage = post;
    await report(out);
  },

  async foreign() {
    const url = params.get('foreign');
    const channel = window.webkit.messageHandlers.tervold;
    // Requests that lack the page's secret, as a script that is not the
    // injected bridge would send them.
    channel.postMessage(JSON.stringify({ id: 900001, kind: 'invoke', name: 'start_download', args: {} }));
    channel.postMessage(JSON.stringify({ id: 900002, kind: 'invoke', name: 'start_download',
                                         args: {}, nonce: 'guess' }));
    channel.postMessage(JSON.stringify({ id: 900003, kind: 'minimize', nonce: '' }));
    // A frame of another (opaque) origin.
    const frame = await new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data), { once: true });
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = '<script>' +
        'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tervold;' +
        'if (h) h.postMessage(JSON.stringify({id: 900004, kind: "invoke", name: "start_download", args: {}}));' +
        'parent.postMessage({channel: !!h, bridge: typeof window.__TERVOLD_BRIDGE__}, "*");' +
        '</scr' + 'ipt>';
      document.body.appendChild(f);
    });
    // Ways out of the embedded origin, none of which may load.
    const f2 = document.createElement('iframe');
    f2.src = url + 'frame';
    document.body.appendChild(f2);
    const opened = window.open(url + 'popup');
    const a = document.createElement('a');
    a.href = url + 'link';
    document.body.appendChild(a);
    a.click();
    // Let the scheduled navigations ask the native side first.
    await new Promise((resolve) => setTimeout(resolve, 0));
    await report({ frame, opened: opened !== null, stillHere: location.href });
  },

  async closeapp() {
    // Close while the run is visibly busy; the process ends under us.
    let busy;
    const seen = new Promise((resolve) => { busy = resolve; });
    await bridge.listen('extract-progress', () => busy());
    await bridge.invoke('start_download', {});
    await seen;
    bridge.invoke('close_app', {});
  },

  async nulnames() {
    // Names that only begin like the program's commands: neither may end the
    // application or start a run. Then the real pair, as above.
    await settle(bridge.invoke('close_app\u0000x', {}));
    await settle(bridge.invoke('start_download\u0000', {}));
    await scenarios.closeapp();
  },

  async ready() {
    await report({ title: document.title });
  },

  // A page that never finishes loading, never draws and never answers: the
  // window has only its picture of the first frame to show.
  async hang() {
    for (;;) {
      // Busy for good, as a web process that is stuck.
    }
  },
};

const run = scenarios[scenario];
if (run) {
  run().catch((e) => report({ harnessError: String(e) }));
} else {
  report({ harnessError: 'unknown scenario ' + scenario });
}
