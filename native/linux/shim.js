// The browser port the page script expects (window.chrome.webview). The web
// process extension evaluates this expression in each new document of the main
// frame only, before any page script, and calls it with its native sender and
// the longest message the shell reads; it keeps the function returned, through
// which it hands the page each shell text. Nothing of either is left where page
// script can reach it, and every builtin used is taken here, at start, so that a
// later script replacing one sees and changes nothing.
(function (send, limit) {
  "use strict";
  const apply = Reflect.apply;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const target = new EventTarget();
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Message = MessageEvent;

  const port = freeze({
    postMessage(text) {
      // Only text goes to the shell, as with the Windows control's string messages.
      // A UTF-8 text is never shorter than its UTF-16 length, so a longer one is
      // over the shell's limit too.
      if (typeof text !== "string" || text.length > limit) return;
      send(text);
    },
    addEventListener(type, listener, options) {
      apply(listen, target, [type, listener, options]);
    },
    removeEventListener(type, listener, options) {
      apply(unlisten, target, [type, listener, options]);
    },
  });
  defineProperty(window, "chrome", {
    value: freeze({ webview: port }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  // The shell's way in: one text per call, delivered as a message event. The
  // event's options have no prototype, so no getter of the page's sees the text.
  return function deliver(text) {
    apply(dispatch, target, [new Message("message", { __proto__: null, data: text })]);
  };
});
