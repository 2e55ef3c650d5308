// The browser port the page script expects (window.chrome.webview), made from
// WebKit's script message handler one way and a dispatched "message" event the
// other. Added before the page script to the top frame's documents only. Every
// message carries this run's key, which only this closure knows, so that the
// handler (which WebKit offers to every frame) takes nothing from a subframe.
(function () {
  "use strict";
  if (window.self !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tonewick;
  if (!handler) return;

  const key = "/*KEY*/";
  const send = handler.postMessage;
  const call = Function.prototype.call;
  const target = new EventTarget();
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Message = MessageEvent;

  const port = Object.freeze({
    postMessage(text) {
      // Only text goes to the shell, as with the Windows control's string messages.
      if (typeof text !== "string" || window.self !== window.top) return;
      call.call(send, handler, key + text);
    },
    addEventListener(type, listener, options) {
      call.call(listen, target, type, listener, options);
    },
    removeEventListener(type, listener, options) {
      call.call(unlisten, target, type, listener, options);
    },
  });

  function define(owner, name, value) {
    Object.defineProperty(owner, name, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }
  define(window, "chrome", Object.freeze({ webview: port }));
  // The shell's way in: one text per call, delivered as a message event.
  define(window, "__tonewickDeliver", (text) => {
    call.call(dispatch, target, new Message("message", { data: String(text) }));
  });
})();
