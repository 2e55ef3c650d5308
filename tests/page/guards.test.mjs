// Where the page script acts at all, and what it publishes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { openApp, posted } from "./lib/harness.mjs";
import { standinApp } from "./lib/standin-app.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

// What a document shows of the script: the globals and the join button (and
// that the stand-in application did load there).
function footprint(target) {
  return target.evaluate(
    () =>
      new Promise((resolve) => {
        const look = () =>
          resolve({
            standin: document.getElementById("practice") !== null,
            thInstrument: typeof window.thInstrument,
            thPreferredLanguages: "thPreferredLanguages" in window,
            joinButton: document.querySelector("#practice + button") !== null,
          });
        if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", look);
        else look();
      }),
  );
}

const nothing = { standin: true, thInstrument: "undefined", thPreferredLanguages: false, joinButton: false };
const everything = { standin: true, thInstrument: "object", thPreferredLanguages: true, joinButton: true };
const languages = ["ko-KR", "en-US"];

describe("guards", { concurrency: 4 }, () => {
  const refused = [
    { name: "another origin", url: "https://other.example/" },
    { name: "the same host over http", url: "http://app.tonehall.com/" },
    { name: "a host that only begins like the application's", url: "https://app.tonehall.com.example/" },
    { name: "a port on the application's host", url: "https://app.tonehall.com:8443/" },
    { name: "no window.chrome.webview", url: "https://app.tonehall.com/", webview: false },
  ];
  for (const c of refused) {
    test(`nothing is defined at ${c.name}`, async (t) => {
      const { close, page } = await openApp(browser, { languages, ...c });
      t.after(close);
      assert.deepEqual(await footprint(page), nothing);
      if (c.webview !== false) assert.deepEqual(await posted(page), []);
    });
  }

  test("nothing is defined in a frame of the application's own root page", async (t) => {
    const frameURL = "https://app.tonehall.com/?inner";
    const { close, page } = await openApp(browser, {
      languages,
      pages: {
        "https://app.tonehall.com/": standinApp({ frame: frameURL }),
        [frameURL]: standinApp({}),
      },
    });
    t.after(close);
    const frame = page.frame({ url: frameURL });
    await frame.waitForLoadState("domcontentloaded");
    assert.equal(await frame.evaluate(() => typeof window.chrome?.webview), "object");
    assert.deepEqual(await footprint(frame), nothing);
    assert.deepEqual(await footprint(page), everything);
  });

  test("a script filled with another appURL does nothing at the default origin", async (t) => {
    const { close, page } = await openApp(browser, {
      appURL: "https://staging.tonehall.com/",
      url: "https://app.tonehall.com/",
      languages,
    });
    t.after(close);
    assert.deepEqual(await footprint(page), nothing);
  });

  const paths = [
    { path: "/rooms", expect: { ...nothing, thPreferredLanguages: true } },
    { path: "/index.html", expect: { ...nothing, thPreferredLanguages: true } },
    { path: "/r/0123456789abcdef0123456789abcdef", expect: { ...nothing, thPreferredLanguages: true } },
    { path: "/?room=1#abc", expect: everything },
  ];
  for (const c of paths) {
    test(`at ${c.path} only the globals of the root page's rules exist`, async (t) => {
      const { close, page } = await openApp(browser, {
        languages,
        url: "https://app.tonehall.com" + c.path,
      });
      t.after(close);
      assert.deepEqual(await footprint(page), c.expect);
    });
  }

  const lists = [
    { name: "an empty list", script: "filled", languages: [], defined: false },
    { name: "the unfilled template", script: "raw", languages: [], defined: false },
    { name: "a list", script: "filled", languages: ["ja-JP", "en"], defined: true },
  ];
  for (const c of lists) {
    test(`thPreferredLanguages with ${c.name}`, async (t) => {
      const { close, page, errors } = await openApp(browser, c);
      t.after(close);
      const seen = await page.evaluate(() => ({
        has: Object.getOwnPropertyDescriptor(window, "thPreferredLanguages") !== undefined,
        value: window.thPreferredLanguages,
        instrument: typeof window.thInstrument,
      }));
      assert.equal(seen.has, c.defined);
      if (c.defined) assert.deepEqual(seen.value, c.languages);
      assert.equal(seen.instrument, "object");
      assert.deepEqual(errors, []);
    });
  }

  test("writing, deleting or redefining either global changes nothing", async (t) => {
    const { close, page } = await openApp(browser, { languages });
    t.after(close);
    const result = await page.evaluate(() => {
      const outcome = {};
      for (const name of ["thPreferredLanguages", "thInstrument"]) {
        const before = window[name];
        const tries = {
          strictWrite: () => {
            "use strict";
            window[name] = {};
          },
          sloppyWrite: new Function(`${name} = 1;`),
          deleteIt: () => {
            "use strict";
            delete window[name];
          },
          redefine: () => Object.defineProperty(window, name, { value: 2 }),
          reconfigure: () => Object.defineProperty(window, name, { get: () => 3 }),
          extendValue: () => {
            "use strict";
            before.extra = 1;
          },
          replaceMember: () => {
            "use strict";
            if (Array.isArray(before)) before[0] = "fr";
            else before.open = () => true;
          },
        };
        const threw = {};
        for (const [what, run] of Object.entries(tries)) {
          try {
            run();
            threw[what] = false;
          } catch (error) {
            threw[what] = error instanceof TypeError;
          }
        }
        const d = Object.getOwnPropertyDescriptor(window, name);
        outcome[name] = {
          same: window[name] === before,
          frozen: Object.isFrozen(before),
          descriptor: { writable: d.writable, enumerable: d.enumerable, configurable: d.configurable },
          enumerated: Object.keys(window).includes(name),
          threw,
        };
      }
      outcome.languages = window.thPreferredLanguages.slice();
      outcome.members = Object.keys(window.thInstrument).sort();
      return outcome;
    });
    for (const name of ["thPreferredLanguages", "thInstrument"]) {
      const r = result[name];
      assert.equal(r.same, true, name);
      assert.equal(r.frozen, true, name);
      assert.deepEqual(r.descriptor, { writable: false, enumerable: false, configurable: false }, name);
      assert.equal(r.enumerated, false, name);
      // Strict-mode attempts throw; the sloppy write is silently ignored.
      assert.deepEqual(
        r.threw,
        {
          strictWrite: true,
          sloppyWrite: false,
          deleteIt: true,
          redefine: true,
          reconfigure: true,
          extendValue: true,
          replaceMember: true,
        },
        name,
      );
    }
    assert.deepEqual(result.languages, languages);
    assert.deepEqual(result.members, ["input", "level", "open", "stop"]);
  });

  test("the script adds no other global", async (t) => {
    const names = async (script) => {
      const { close, page } = await openApp(browser, { languages, script });
      t.after(close);
      await page.waitForFunction(() => document.readyState === "complete");
      return page.evaluate(() => Object.getOwnPropertyNames(window));
    };
    const without = new Set(await names("none"));
    const added = (await names("filled")).filter((n) => !without.has(n)).sort();
    assert.deepEqual(added, ["thInstrument", "thPreferredLanguages"]);
  });
});
