// Defined before the page runs: the page's only way to the launcher.
(() => {
  'use strict';
  const post = (message) => window.webkit.messageHandlers.morvane.postMessage(message);
  const unwrap = (envelope) => {
    if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw envelope ? envelope.err : 'no answer from the launcher';
  };
  const listeners = new Map();
  let nextListener = 1;
  const host = Object.freeze({
    invoke(command, args) {
      return post({ kind: 'invoke', command: String(command), args: args ?? {} }).then(unwrap);
    },
    listen(event, handler) {
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      return Promise.resolve(() => { handlers.delete(id); });
    },
    selectDirectory() {
      return post({ kind: 'selectDirectory' }).then(unwrap);
    },
  });
  Object.defineProperty(window, 'morvaneHost', { value: host, enumerable: true });
  Object.defineProperty(window, '__morvaneEmit', {
    value: (event, payload) => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
})();
