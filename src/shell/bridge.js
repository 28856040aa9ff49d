// Injected at document start into the top frame of the window's page. Defines
// the page's only way to the native side, window.__TERVOLD_BRIDGE__, and the
// drag handles. The native side answers by calling __tervold_deliver with a
// batch of replies and events, in the order they were produced.
//
// The backend fills in two placeholders: the window's secret, and where its
// message channel is, as a path of property names from window to an object
// whose postMessage takes a string.
(() => {
  'use strict';
  if (window.__TERVOLD_BRIDGE__) return;
  const nonce = '@NONCE@';
  const channel = '@CHANNEL@'.split('.').reduce(
      (at, name) => (at === undefined || at === null ? undefined : at[name]), window);
  const pending = new Map();   // call id -> {resolve, reject, onValue}
  const listeners = new Map(); // event name -> Map(subscription id -> handler)
  let nextId = 1;

  const call = (kind, fields, onValue) => new Promise((resolve, reject) => {
    if (!channel) {
      reject('the native side is not reachable');
      return;
    }
    const id = nextId++;
    pending.set(id, {resolve, reject, onValue});
    try {
      channel.postMessage(JSON.stringify(Object.assign({id, kind, nonce}, fields)));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });

  const dispatch = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({event, payload});
      } catch (e) {
        console.error(e);
      }
    }
  };

  const deliver = (items) => {
    for (const item of items) {
      if (item.id === undefined) {
        dispatch(item.event, item.payload);
        continue;
      }
      const call = pending.get(item.id);
      if (!call) continue;
      pending.delete(item.id);
      if (!item.ok) {
        call.reject(item.error);
        continue;
      }
      // A subscription is registered before anything later in this batch is
      // dispatched, so no event that follows its reply is missed.
      if (call.onValue) call.onValue(item.value);
      call.resolve(item.value);
    }
  };

  const bridge = Object.freeze({
    invoke(name, args) {
      return call('invoke', {name: String(name), args: args === undefined ? {} : args});
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('the handler is not a function');
      const name = String(event);
      return call('listen', {name}, (id) => {
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
      });
    },
    minimize() {
      return call('minimize', {}).then(() => undefined);
    },
    startDragging() {
      return call('startDragging', {}).then(() => undefined);
    },
    toggleMaximize() {
      return call('toggleMaximize', {}).then(() => undefined);
    },
  });

  const fixed = {writable: false, configurable: false, enumerable: false};
  Object.defineProperty(window, '__TERVOLD_BRIDGE__', Object.assign({value: bridge}, fixed));
  Object.defineProperty(window, '__tervold_deliver', Object.assign({value: deliver}, fixed));

  // The window shows a picture of the page's first frame until the page has
  // drawn that frame itself: once the document and its images are in, its
  // fonts are ready, every image is decoded, and two frames have been drawn
  // since (the first may still be on its way to the screen).
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  window.addEventListener('load', () => {
    document.fonts.ready
        .then(() => Promise.all(Array.from(document.images, (i) => i.decode().catch(() => {}))))
        .then(nextFrame)
        .then(nextFrame)
        .then(() => call('painted', {}))
        .catch(() => {});
  }, {once: true});

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-tervold-drag-region')) return;
    const request = e.detail === 2 ? bridge.toggleMaximize() : bridge.startDragging();
    request.catch(() => {});
  }, true);
})();
