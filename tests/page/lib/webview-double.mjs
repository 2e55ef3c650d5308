// A stand-in for WebView2's page-side message object, window.chrome.webview.
//
// installWebviewDouble runs inside the page (pass it to addInitScript before the
// page script). The object is an EventTarget like the real one; on top of that it
//   - records every value the page posts, in order, in `posted`, but for the
//     requests of the device list ("devices"), which go to `devicesAsked`: a
//     session's own messages stay as they were;
//   - can throw from postMessage for chosen ops (`failOps`), as a failed post does;
//   - delivers a shell message with `deliver(data)`, as a "message" event with `data`;
//   - records the bytes of every crypto.getRandomValues call in window.randomCalls
//     (the platform's own, wrapped before the page script takes it), so a test
//     knows a session's token before the page has posted anything;
//   - with `persist`, also keeps the posts in sessionStorage under persistKey, so a
//     test can read what a document posted while it was being left.
export const persistKey = "webview-double.posted";

export function installWebviewDouble(options = {}) {
  const posted = [];
  const devicesAsked = [];
  const failOps = new Set(options.failOps ?? []);
  const key = options.persistKey;
  const webview = new EventTarget();

  function opOf(value) {
    try {
      return JSON.parse(value).op;
    } catch {
      return undefined;
    }
  }

  Object.defineProperties(webview, {
    // Replaceable, as the real one: a later script may try.
    postMessage: {
      writable: true,
      configurable: true,
      value(value) {
        if (failOps.has(opOf(value))) throw new Error("postMessage failed");
        if (opOf(value) === "devices") {
          devicesAsked.push(value);
          return;
        }
        posted.push(value);
        if (options.persist && key) {
          const log = JSON.parse(sessionStorage.getItem(key) ?? "[]");
          log.push(value);
          sessionStorage.setItem(key, JSON.stringify(log));
        }
      },
    },
    posted: { value: posted },
    devicesAsked: { value: devicesAsked },
    failOps: { value: failOps },
    deliver: {
      value(data) {
        webview.dispatchEvent(new MessageEvent("message", { data }));
      },
    },
  });

  const random = crypto.getRandomValues.bind(crypto);
  window.randomCalls = [];
  crypto.getRandomValues = (array) => {
    const result = random(array);
    window.randomCalls.push(Array.from(array));
    return result;
  };

  // Chromium already has a window.chrome object; the control adds webview to it.
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = webview;
}

// Options for installWebviewDouble, with the persist key filled in.
export function doubleOptions({ failOps = [], persist = false } = {}) {
  return { failOps, persist, persistKey: persistKey };
}
