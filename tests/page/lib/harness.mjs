import { doubleOptions, installWebviewDouble, persistKey } from "./webview-double.mjs";
import { appLogKey, standinApp } from "./standin-app.mjs";
import { defaultAppURL, fillTemplate, readTemplate } from "./template.mjs";

const template = readTemplate();

// Opens the stand-in application in a tab whose init scripts are the webview double
// and the filled page script, added before any of the page's own scripts; pages are
// served by request interception (no network, no certificate).
//
// A new browser context costs several times a navigation, so tabs are kept per
// browser and per set of init scripts and handed out again once a test has closed
// them: every test still gets a fresh document, and its tab's sessionStorage is
// cleared on the way back.
//
// options:
//   appURL     the build setting the script is filled with (default defaultAppURL)
//   languages  the preferred-language list (default [])
//   platform   the shell's platform the script is filled with (default "windows")
//   url        the address opened (default appURL)
//   script     "filled" (default), "raw" (the template as it is) or "none"
//   webview    inject the webview double (default true); double: its options
//   app        stand-in application options, for every address not in pages
//   pages      { address: html } served instead of the stand-in
// Gives { page, errors, close }: errors collects the page's uncaught errors, close
// hands the tab back.
const pools = new WeakMap();

function poolFor(browser, key, setup) {
  let byKey = pools.get(browser);
  if (!byKey) pools.set(browser, (byKey = new Map()));
  if (!byKey.has(key)) byKey.set(key, setup());
  return byKey.get(key);
}

async function newPool(browser, { appURL, languages, platform, script, webview, double }) {
  const context = await browser.newContext({ viewport: { width: 1240, height: 860 } });
  const served = new Map(); // tab -> { app, pages } of the test using it
  await context.route("**/*", (route) => {
    const request = route.request();
    const address = request.url();
    const { app = {}, pages = {} } = served.get(request.frame().page()) ?? {};
    if (address in pages) {
      return route.fulfill({ contentType: "text/html; charset=utf-8", body: pages[address] });
    }
    if (new URL(address).pathname === "/favicon.ico") return route.fulfill({ status: 404 });
    return route.fulfill({ contentType: "text/html; charset=utf-8", body: standinApp(app) });
  });
  if (webview) await context.addInitScript(installWebviewDouble, doubleOptions(double));
  if (script === "filled") {
    await context.addInitScript({
      content: fillTemplate(template, appURL, JSON.stringify(languages), platform),
    });
  } else if (script === "raw") {
    await context.addInitScript({ content: template });
  }
  return { context, served, free: [] };
}

export async function openApp(browser, options = {}) {
  const {
    appURL = defaultAppURL,
    languages = [],
    platform = "windows",
    url = appURL,
    script = "filled",
    webview = true,
    double = {},
    app = {},
    pages = {},
  } = options;
  const scripts = { appURL, languages, platform, script, webview, double };
  const pool = await poolFor(browser, JSON.stringify(scripts), () => newPool(browser, scripts));

  const page = pool.free.pop() ?? (await pool.context.newPage());
  pool.served.set(page, { app, pages });
  const errors = [];
  const onError = (error) => errors.push(error);
  page.on("pageerror", onError);
  const close = async () => {
    page.off("pageerror", onError);
    try {
      await page.evaluate(() => {
        try {
          sessionStorage.clear();
        } catch {
          // a document without storage
        }
      });
      await page.goto("about:blank");
      pool.served.delete(page);
      pool.free.push(page);
    } catch {
      await page.close().catch(() => {});
    }
  };
  await page.goto(url);
  return { page, errors, close };
}

// Everything the page has posted through the double, in order.
export function posted(page) {
  return page.evaluate(() => window.chrome.webview.posted.slice());
}

// Delivers one shell-to-page message.
export function shell(page, data) {
  return page.evaluate((d) => window.chrome.webview.deliver(d), data);
}

// The stand-in application's record of handler calls.
export function appLog(page) {
  return page.evaluate(() => window.app.log.slice());
}

// The reasons the application's closed handler was called with, in order.
export function closedCalls(log) {
  return log.filter((e) => e.kind === "closed").map((e) => e.reason);
}

// What the documents of this tab posted and recorded, kept across navigation.
export function persisted(page) {
  return page.evaluate(
    ([a, b]) => ({
      posted: JSON.parse(sessionStorage.getItem(a) ?? "[]"),
      log: JSON.parse(sessionStorage.getItem(b) ?? "[]"),
    }),
    [persistKey, appLogKey],
  );
}

// The exact text the page posts: keys in the order op, token, channel, locale.
export function pageMessage(op, token, channel, locale) {
  return `{"op":${JSON.stringify(op)},"token":${JSON.stringify(token)},"channel":${channel},"locale":${JSON.stringify(locale)}}`;
}

// Records the bytes of every getRandomValues call, so a test can know the token of
// a session before the page has posted anything. The webview double records them
// from the start already (the page script takes the function once, before any
// later spy could see its calls); this serves documents without the double.
export function spyOnRandom(page) {
  return page.evaluate(() => {
    if (window.randomCalls) return;
    const real = crypto.getRandomValues.bind(crypto);
    window.randomCalls = [];
    crypto.getRandomValues = (array) => {
      const result = real(array);
      window.randomCalls.push(Array.from(array));
      return result;
    };
  });
}

export async function lastRandomToken(page) {
  const bytes = await page.evaluate(() => window.randomCalls.at(-1));
  return bytes.map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Waits until no <dialog> is left in the document.
export async function noDialog(page) {
  await page.waitForFunction(() => document.querySelectorAll("dialog").length === 0);
}
