// Gives the program's browser control a real page: the stand-in relays the
// program's calls here, and this bridge carries them out in Chromium through
// Playwright, and reports what the page does back to the program.
//
// The bridge works against a small `program` object, so that it runs the same
// over the stand-in's driver (devhost/lib/program.mjs) and over a test's double:
//   raiseNavigationStarting(uri) -> Promise<boolean>   true when the program cancelled
//   deliverMessage({ source, text } | { source, json }) -> Promise   a web message
//   setSource(uri) -> Promise                           the current top-level address
// The program's calls reach the bridge as addScript(text), navigate(uri) and
// postToPage(text).
import { EventEmitter } from "node:events";
import { randomBytes } from "node:crypto";
import { launchBrowser } from "../../tests/page/lib/browser.mjs";
import { defaultAppURL } from "../../tests/page/lib/template.mjs";
import { otherPage, webappPage } from "./webapp.mjs";

export { defaultAppURL };

// Shows a window when there is a display to show it on.
export function launchChromium({ headless = !process.env.DISPLAY } = {}) {
  return launchBrowser({ headless });
}

// Runs in every document before anything else: the page-side message object of the
// browser control. `post` is the bridge's binding, `deliverName` the hidden name
// under which the bridge hands shell texts to this document.
function installWebview({ postName, deliverName }) {
  const post = window[postName];
  delete window[postName];
  if (typeof post !== "function") return;
  const webview = new EventTarget();
  Object.defineProperty(webview, "postMessage", {
    value(value) {
      // The control carries any JSON value; a string arrives as a string.
      if (typeof value === "string") post("text", value);
      else post("json", JSON.stringify(value === undefined ? null : value));
    },
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, enumerable: true });
  Object.defineProperty(window, deliverName, {
    value(texts) {
      for (const data of texts) webview.dispatchEvent(new MessageEvent("message", { data }));
    },
  });
}

// Serves the stand-in application at appURL and a plain page at any other address.
function serve(url, appURL, locale) {
  const u = new URL(url);
  const html = "text/html; charset=utf-8";
  if (u.origin + "/" === appURL) {
    if (u.pathname === "/") return { contentType: html, body: webappPage({ locale }) };
    if (u.pathname === "/check.html") return { contentType: html, body: otherPage("Check") };
    if (u.pathname === "/account-info.html") return { contentType: html, body: otherPage("Account") };
    return { status: 404, contentType: html, body: otherPage("Not found") };
  }
  return { contentType: html, body: otherPage(`Outside the application: ${u.origin}`) };
}

// One top-level page in one Chromium context. Events: "fromPage" ({ text or json,
// source }), "toPage" (text), "navigation" ({ url, cancelled }), "source" (url).
export class Bridge extends EventEmitter {
  // options: appURL (default defaultAppURL), locale (the application's first
  // locale), viewport ({ width, height }).
  constructor(browser, program, options = {}) {
    super();
    this.browser = browser;
    this.program = program;
    this.appURL = options.appURL ?? defaultAppURL;
    this.locale = options.locale ?? "en";
    this.viewport = options.viewport ?? { width: 1240, height: 860 };
    this.names = {
      postName: `__tw${randomBytes(6).toString("hex")}`,
      deliverName: `__tw${randomBytes(6).toString("hex")}`,
    };
    this.toPage = [];
    this.flushing = null;
    this.held = null;
    this.inFlight = new Set(); // deliveries the program has not yet answered
    this.source = "about:blank";
    this.requested = null; // the last top-level address asked for, fragment and all
  }

  async start() {
    this.context = await this.browser.newContext({ viewport: this.viewport });
    await this.context.exposeBinding(this.names.postName, ({ frame }, kind, payload) => {
      this.relay(frame, kind, payload);
    });
    await this.context.addInitScript(installWebview, this.names);
    await this.context.route("**/*", (route) => this.route(route));
    this.page = await this.context.newPage();
    // The control shows one document: a window the page opens is not part of it.
    this.context.on("page", (p) => {
      if (p !== this.page) p.close().catch(() => {});
    });
    // Requests carry no fragment, but the program judges the whole address: take it
    // from the navigation the page asked for (link, script, form, reload).
    const cdp = await this.context.newCDPSession(this.page);
    await cdp.send("Page.enable");
    const tree = await cdp.send("Page.getFrameTree");
    const mainId = tree.frameTree.frame.id;
    cdp.on("Page.frameRequestedNavigation", (e) => {
      if (e.frameId === mainId) this.requested = e.url;
    });
    this.page.on("framenavigated", (frame) => {
      if (frame === this.page.mainFrame()) this.setSource(frame.url());
    });
    return this.page;
  }

  async close() {
    await this.context?.close().catch(() => {});
  }

  // put_Bounds: the page gets the size of the program's browser area.
  resize(width, height) {
    if (width > 0 && height > 0) this.page.setViewportSize({ width, height }).catch(() => {});
  }

  // AddScriptToExecuteOnDocumentCreated: runs in every new document from now on,
  // after the message object.
  async addScript(text) {
    await this.context.addInitScript({ content: text });
  }

  // Navigate: the page goes there; the guard runs as for any navigation.
  navigate(uri) {
    this.requested = uri;
    this.page.goto(uri, { waitUntil: "commit" }).catch(() => {});
  }

  // PostWebMessageAsString: texts reach the top-level document in order; those
  // that come while a delivery is under way go together in the next one.
  postToPage(text) {
    this.toPage.push(text);
    this.emit("toPage", text);
    if (!this.flushing) this.flushing = this.flush();
  }

  async flush() {
    while (this.toPage.length > 0) {
      const texts = this.toPage.splice(0);
      await this.page
        .mainFrame()
        .evaluate(([name, t]) => window[name]?.(t), [this.names.deliverName, texts])
        .catch(() => {}); // the document went away: the texts are lost, as in the control
    }
    this.flushing = null;
  }

  // Holds every page message back (in order) until release(); a test uses it to
  // keep acknowledgements from the program.
  hold() {
    if (!this.held) this.held = [];
  }

  release() {
    const held = this.held ?? [];
    this.held = null;
    for (const m of held) this.forward(m);
  }

  relay(frame, kind, payload) {
    const message = kind === "text" ? { text: payload } : { json: payload };
    message.source = frame.url();
    this.emit("fromPage", message);
    if (this.held) this.held.push(message);
    else this.forward(message);
  }

  // Sent at once: the link keeps the order, and waiting for each reply would hold
  // acknowledgements back by a round trip each.
  forward(message) {
    const delivery = this.program
      .deliverMessage(message)
      .catch((e) => this.emit("error", e))
      .finally(() => this.inFlight.delete(delivery));
    this.inFlight.add(delivery);
  }

  // Resolves once every page message forwarded so far has been handled by the
  // program (with hold(), none follows until release()).
  async settled() {
    while (this.inFlight.size > 0) await Promise.allSettled([...this.inFlight]);
  }

  setSource(url) {
    if (url === this.source) return;
    this.source = url;
    this.emit("source", url);
    this.program.setSource(url).catch((e) => this.emit("error", e));
  }

  // Every top-level navigation asks the program first; other requests are served.
  async route(route) {
    const request = route.request();
    const topLevel = request.isNavigationRequest() && request.frame().parentFrame() === null;
    if (topLevel && request.frame().page() === this.page) {
      const url = this.wholeAddress(request.url());
      let cancelled = true;
      try {
        cancelled = await this.program.raiseNavigationStarting(url);
      } catch (e) {
        this.emit("error", e);
      }
      if (cancelled) {
        await route.abort("aborted").catch(() => {});
        this.emit("navigation", { url, cancelled });
        return;
      }
      await this.answer(route, url);
      this.emit("navigation", { url, cancelled });
      return;
    }
    await this.answer(route, request.url());
  }

  wholeAddress(url) {
    const requested = this.requested;
    this.requested = null;
    if (!requested) return url;
    const hash = requested.indexOf("#");
    return (hash < 0 ? requested : requested.slice(0, hash)) === url ? requested : url;
  }

  answer(route, url) {
    if (new URL(url).pathname === "/favicon.ico") return route.fulfill({ status: 404 }).catch(() => {});
    return route.fulfill(serve(url, this.appURL, this.locale)).catch(() => {});
  }
}
