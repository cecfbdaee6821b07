// The page's only way to the launcher: chrome.webview.postMessage with the
// id of the call; the launcher answers each with {"id", "ok"} or
// {"id", "err"} and sends events as {"event", "payload"}.
const webview = window.chrome && window.chrome.webview;
if (webview) {
  const pending = new Map();
  let nextCall = 1;
  const emit = defineMorvaneHost((message) => new Promise((resolve) => {
    const id = nextCall++;
    pending.set(id, resolve);
    webview.postMessage({ ...message, id });
  }));
  webview.addEventListener('message', (message) => {
    const data = message.data;
    if (data === null || typeof data !== 'object') return;
    if (typeof data.event === 'string') {
      emit(data.event, data.payload);
      return;
    }
    const answer = pending.get(data.id);
    if (!answer) return;
    pending.delete(data.id);
    answer(data);
  });
}
