// The page's only way to the launcher: WebKit's message handler "morvane",
// whose reply is the answer's envelope; events come as calls of
// window.__morvaneEmit.
const emit = defineMorvaneHost((message) => window.webkit.messageHandlers.morvane.postMessage(message));
Object.defineProperty(window, '__morvaneEmit', { value: emit });
