// The Playwright side of the development host, over a double of the program: the
// message object, page messages and their sources, the navigation guard's hook,
// the current address and the order of shell texts.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Bridge, defaultAppURL as appURL, launchChromium } from "../lib/bridge.mjs";
import { ProgramDouble } from "./double.mjs";

const roomId = "0123456789abcdef0123456789abcdef";

let browser;
before(async () => {
  browser = await launchChromium({ headless: true });
});
after(() => browser?.close());

async function open({ script = null, url = appURL } = {}) {
  const program = new ProgramDouble(appURL);
  const bridge = new Bridge(browser, program);
  const errors = [];
  bridge.on("error", (e) => errors.push(e));
  const page = await bridge.start();
  if (script) await bridge.addScript(script);
  const loaded = page.waitForEvent("load");
  bridge.navigate(url);
  await loaded;
  return { program, bridge, page, errors };
}

function waitFor(emitter, event, predicate = () => true) {
  return new Promise((resolve) => {
    const on = (value) => {
      if (!predicate(value)) return;
      emitter.off(event, on);
      resolve(value);
    };
    emitter.on(event, on);
  });
}

describe("bridge", { timeout: 240000 }, () => {
  test("the program's script runs in each new document after the message object", async () => {
    const script = "window.seen = [typeof window.chrome.webview.postMessage, location.href];";
    const { bridge, page, program } = await open({ script });
    assert.deepEqual(await page.evaluate(() => window.seen), ["function", appURL]);
    assert.deepEqual(program.navigations, [{ uri: appURL, cancelled: false }]);
    assert.equal(bridge.source, appURL);
    await bridge.close();
  });

  test("page messages reach the program as text or JSON, with the posting document's address", async () => {
    const { bridge, page, program } = await open();
    const three = new Promise((resolve) => {
      program.on("message", () => program.messages.length === 3 && resolve());
    });
    await page.evaluate(() => {
      window.chrome.webview.postMessage("first");
      window.chrome.webview.postMessage({ op: "open", channel: 2 });
    });
    await page.evaluate(
      (src) =>
        new Promise((resolve) => {
          const frame = document.createElement("iframe");
          frame.src = src;
          frame.onload = () => {
            frame.contentWindow.chrome.webview.postMessage("from the frame");
            resolve();
          };
          document.body.append(frame);
        }),
      appURL + "check.html",
    );
    await three;
    assert.deepEqual(program.messages, [
      { text: "first", source: appURL },
      { json: '{"op":"open","channel":2}', source: appURL },
      { text: "from the frame", source: appURL + "check.html" },
    ]);
    // Loading the frame is not a top-level navigation.
    assert.equal(program.navigations.length, 1);
    await bridge.close();
  });

  // What the page starts, and whether the program (here its double) lets it go.
  const starts = [
    { how: "a link", go: (p) => p.click("#help"), to: "https://tonehall.com/help", cancelled: true },
    {
      how: "location.assign",
      go: (p) => p.evaluate(() => location.assign("https://example.com/x")),
      to: "https://example.com/x",
      cancelled: true,
    },
    {
      how: "a form",
      go: (p) =>
        p.evaluate(() => {
          const f = document.createElement("form");
          f.action = "https://tonehall.com/search";
          f.innerHTML = '<input name="q" value="jam">';
          document.body.append(f);
          f.submit();
        }),
      to: "https://tonehall.com/search?q=jam",
      cancelled: true,
    },
    {
      how: "location.assign to another page of the application",
      go: (p) => p.evaluate((u) => location.assign(u), appURL + "r/" + roomId),
      to: appURL + "r/" + roomId,
      cancelled: true,
    },
    {
      how: "location.assign to an allowed page with a fragment",
      go: (p) => p.evaluate((u) => location.assign(u), appURL + "check.html#x"),
      to: appURL + "check.html#x",
      cancelled: true,
    },
    {
      how: "a link to an allowed page",
      go: (p) => p.evaluate((u) => location.assign(u), appURL + "check.html"),
      to: appURL + "check.html",
      cancelled: false,
    },
  ];
  for (const { how, go, to, cancelled } of starts) {
    test(`a navigation by ${how} asks the program first (${cancelled ? "cancelled" : "let through"})`, async () => {
      const { bridge, page, program } = await open();
      await page.evaluate(() => (window.marker = "first document"));
      const judged = waitFor(bridge, "navigation", (n) => n.url === to);
      const committed = cancelled ? null : page.waitForURL(to, { waitUntil: "commit" });
      await go(page);
      assert.deepEqual(await judged, { url: to, cancelled });
      if (cancelled) {
        assert.equal(page.url(), appURL);
        assert.equal(await page.evaluate(() => window.marker), "first document");
        assert.equal(bridge.source, appURL);
      } else {
        await committed;
        assert.equal(bridge.source, to);
        assert.equal(program.sources.at(-1), to);
      }
      assert.deepEqual(program.navigations.at(-1), { uri: to, cancelled });
      await bridge.close();
    });
  }

  test("a fragment change raises no navigation and updates the current address", async () => {
    const { bridge, page, program } = await open();
    const moved = waitFor(bridge, "source", (u) => u === appURL + "#" + roomId);
    await page.evaluate((id) => (location.hash = id), roomId);
    await moved;
    assert.equal(program.navigations.length, 1);
    assert.equal(program.sources.at(-1), appURL + "#" + roomId);
    await bridge.close();
  });

  test("the program's own navigation is judged with its fragment, and goes there", async () => {
    const { bridge, page, program } = await open({ url: appURL + "#" + roomId });
    assert.deepEqual(program.navigations, [{ uri: appURL + "#" + roomId, cancelled: false }]);
    assert.equal(page.url(), appURL + "#" + roomId);
    assert.equal(bridge.source, appURL + "#" + roomId);
    await bridge.close();
  });

  test("the program's own navigation is judged too: cancelled, the page stays", async () => {
    const { bridge, page, program } = await open();
    const judged = waitFor(bridge, "navigation", (n) => n.url === "https://example.com/");
    bridge.navigate("https://example.com/");
    assert.deepEqual(await judged, { url: "https://example.com/", cancelled: true });
    assert.equal(page.url(), appURL);
    assert.equal(program.navigations.length, 2);
    await bridge.close();
  });

  test("shell texts reach the page in order, as message events with the text as data", async () => {
    const { bridge, page } = await open();
    await page.evaluate(() => {
      window.got = [];
      window.chrome.webview.addEventListener("message", (e) => window.got.push(e.data));
    });
    const texts = Array.from({ length: 600 }, (_, i) => `pcm:t:${i}`);
    for (const t of texts) bridge.postToPage(t);
    await page.waitForFunction((n) => window.got.length >= n, texts.length);
    assert.deepEqual(await page.evaluate(() => window.got), texts);
    await bridge.close();
  });

  test("held page messages reach the program in order on release", async () => {
    const { bridge, page, program } = await open();
    bridge.hold();
    await page.evaluate(() => ["a", "b", "c"].forEach((t) => window.chrome.webview.postMessage(t)));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(program.messages.length, 0);
    const all = new Promise((resolve) => program.on("message", () => program.messages.length === 3 && resolve()));
    bridge.release();
    await all;
    assert.deepEqual(
      program.messages.map((m) => m.text),
      ["a", "b", "c"],
    );
    await bridge.close();
  });
});
