// What every window's bridge script shares: the page's window.morvaneHost
// over `send`, the window's way of posting one message, which answers a
// promise of its envelope ({"ok": value} or {"err": value}). Returns the
// function that hands an event to the page's listeners. The build puts this
// and the window's own script into one function that runs before the page.
const defineMorvaneHost = (send) => {
  const unwrap = (envelope) => {
    if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw envelope ? envelope.err : 'no answer from the launcher';
  };
  const listeners = new Map();
  let nextListener = 1;
  const host = Object.freeze({
    invoke(command, args) {
      return send({ kind: 'invoke', command: String(command), args: args ?? {} }).then(unwrap);
    },
    listen(event, handler) {
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      return Promise.resolve(() => { handlers.delete(id); });
    },
    selectDirectory() {
      return send({ kind: 'selectDirectory' }).then(unwrap);
    },
  });
  Object.defineProperty(window, 'morvaneHost', { value: host, enumerable: true });
  return (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
};
