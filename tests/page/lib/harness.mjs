// Opens the stand-in application in a fresh browser context: pages are served by
// request interception (no network, no certificate), the webview double and the
// filled page script are added before any of the page's own scripts.
import { doubleOptions, installWebviewDouble, persistKey } from "./webview-double.mjs";
import { appLogKey, standinApp } from "./standin-app.mjs";
import { defaultAppURL, fillTemplate, readTemplate } from "./template.mjs";

const template = readTemplate();

// options:
//   appURL     the build setting the script is filled with (default defaultAppURL)
//   languages  the preferred-language list (default [])
//   url        the address opened (default appURL)
//   script     "filled" (default), "raw" (the template as it is) or "none"
//   webview    inject the webview double (default true); double: its options
//   app        stand-in application options, for every address not in pages
//   pages      { address: html } served instead of the stand-in
export async function openApp(browser, options = {}) {
  const {
    appURL = defaultAppURL,
    languages = [],
    url = appURL,
    script = "filled",
    webview = true,
    double = {},
    app = {},
    pages = {},
  } = options;

  const context = await browser.newContext({ viewport: { width: 1240, height: 860 } });
  await context.route("**/*", (route) => {
    const address = route.request().url();
    if (address in pages) {
      return route.fulfill({ contentType: "text/html; charset=utf-8", body: pages[address] });
    }
    if (new URL(address).pathname === "/favicon.ico") return route.fulfill({ status: 404 });
    return route.fulfill({ contentType: "text/html; charset=utf-8", body: standinApp(app) });
  });
  if (webview) await context.addInitScript(installWebviewDouble, doubleOptions(double));
  if (script === "filled") {
    await context.addInitScript({
      content: fillTemplate(template, appURL, JSON.stringify(languages)),
    });
  } else if (script === "raw") {
    await context.addInitScript({ content: template });
  }

  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(url);
  return { context, page, errors };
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
// a session before the page has posted anything.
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
