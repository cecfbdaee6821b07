// Defined before the page runs: the page's only way to the launcher. Calls
// go out through chrome.webview.postMessage with an id; the launcher answers
// each with {"id", "ok"} or {"id", "err"} and sends events as
// {"event", "payload"}.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const emit = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  webview.addEventListener('message', (message) => {
    const data = message.data;
    if (data === null || typeof data !== 'object') return;
    if (typeof data.event === 'string') {
      emit(data.event, data.payload);
      return;
    }
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (Object.prototype.hasOwnProperty.call(data, 'ok')) call.resolve(data.ok);
    else call.reject(data.err);
  });
  const post = (message) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    webview.postMessage({ ...message, id });
  });
  const host = Object.freeze({
    invoke(command, args) {
      return post({ kind: 'invoke', command: String(command), args: args ?? {} });
    },
    listen(event, handler) {
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      return Promise.resolve(() => { handlers.delete(id); });
    },
    selectDirectory() {
      return post({ kind: 'selectDirectory' });
    },
  });
  Object.defineProperty(window, 'morvaneHost', { value: host, enumerable: true });
})();
