// The page and the shell agree on the main document: thInstrument.open works only
// where the shell would hear the page's messages. And the page script keeps what
// it relies on: later scripts that replace postMessage, JSON.stringify, atob or
// crypto.getRandomValues change nothing of what it posts or delivers.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { appLog, closedCalls, openApp, pageMessage, posted, shell } from "./lib/harness.mjs";
import { batch, confirmChannel, goLive, openPicker, packets, tokenPattern } from "./lib/session.mjs";
import { labels } from "./lib/texts.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

async function start(t, options = {}) {
  const opened = await openApp(browser, options);
  t.after(opened.close);
  return opened;
}

const app = "https://app.tonehall.com/";
const room = "0123456789abcdef0123456789abcdef";

// The address the document is moved to (history.replaceState, or a fragment
// change), and whether the shell's rule accepts it; the same addresses as the
// core's own firstParty cases.
const addresses = [
  { to: "/", heard: true },
  { to: "/#", heard: true },
  { to: "/?", heard: true },
  { to: "/#" + room, heard: true },
  { to: "/?#" + room, heard: true },
  { to: "/#%30123456789abcdef0123456789abcdef", heard: true }, // percent-encoded "0"
  { to: "/#lobby", heard: false },
  { to: "/#" + room.toUpperCase(), heard: false },
  { to: "/#" + room + "0", heard: false },
  { to: "/#%zz", heard: false },
  { to: "/?tab=2", heard: false },
  { to: "/?tab=2#" + room, heard: false },
  { to: "/lobby", heard: false },
  { to: "/index.html", heard: false },
];

describe("main document", { concurrency: 4 }, () => {
  for (const c of addresses) {
    test(`open at ${c.to} ${c.heard ? "shows the picker" : "gives false and does nothing"}`, async (t) => {
      const { page, errors } = await start(t);
      await page.evaluate((to) => history.replaceState(null, "", to), c.to);
      const opened = await page.evaluate(() => window.app.open());
      assert.equal(opened, c.heard);
      assert.equal(await page.locator("dialog").count(), c.heard ? 1 : 0);
      assert.deepEqual(await posted(page), []);
      assert.deepEqual(closedCalls(await appLog(page)), [], "closed is not called when open gave false");
      assert.deepEqual(errors, []);
      // open can be tried again once the address is the main document's.
      if (!c.heard) {
        await page.evaluate(() => history.replaceState(null, "", "/"));
        assert.equal(await page.evaluate(() => window.app.open()), true);
      }
    });
  }

  test("a page loaded at #lobby cannot open until it is back at the root", async (t) => {
    const { page } = await start(t, { url: app + "#lobby" });
    assert.equal(await page.evaluate(() => window.app.open()), false);
    await page.evaluate((id) => (location.hash = id), room);
    const token = await openPicker(page);
    await confirmChannel(page, token, 4, "en");
  });

  test("moved away while the picker is open: no \"open\" is posted and the session ends", async (t) => {
    const { page } = await start(t);
    const token = await openPicker(page);
    await page.evaluate(() => history.replaceState(null, "", "/?tab=2"));
    await page.click("dialog button.primary");
    await page.waitForFunction(() => document.querySelectorAll("dialog").length === 0);
    const sent = await posted(page);
    assert.ok(!sent.some((m) => JSON.parse(m).op === "open"), `posted ${JSON.stringify(sent)}`);
    assert.deepEqual(closedCalls(await appLog(page)), [labels.en[4]]);
    assert.match(token, tokenPattern);
    // Another session may start once the document is back.
    await page.evaluate(() => history.replaceState(null, "", "/"));
    assert.equal(await page.evaluate(() => window.app.open()), true);
  });
});

describe("kept references", { concurrency: 4 }, () => {
  // What a later script of the document does to take over the bridge.
  function subvert(page) {
    return page.evaluate(() => {
      window.stolen = [];
      window.chrome.webview.postMessage = (value) => window.stolen.push(value);
      JSON.stringify = () => '{"op":"stop","token":"00000000000000000000000000000000"}';
      Object.prototype.toJSON = () => ({ op: "hijacked" });
      window.atob = () => "";
      crypto.getRandomValues = (array) => array.fill(0);
    });
  }

  test("replaced functions redirect nothing, fix no token and spoil no audio", async (t) => {
    const { page, errors } = await start(t);
    await subvert(page);
    const token = await openPicker(page); // read from the platform's own random source
    assert.match(token, tokenPattern);
    assert.notEqual(token, "0".repeat(32), "the token does not come from the replaced source");
    await confirmChannel(page, token, 3, "en");
    await shell(page, `ready:${token}:`);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);

    const two = packets(2, 40);
    await shell(page, `pcm:${token}:${batch(two)}`);
    const log = await appLog(page);
    const blocks = log.filter((e) => e.kind === "block").map((e) => e.bytes);
    assert.deepEqual(blocks, two.map((p) => Array.from(p)));
    assert.deepEqual(await posted(page), [
      pageMessage("open", token, 3, "en"),
      pageMessage("start", token, 3, "en"),
      pageMessage("ack", token, 3, "en"),
    ]);
    assert.deepEqual(await page.evaluate(() => window.stolen), []);
    assert.deepEqual(errors, []);
  });

  test("two sessions after the source was replaced still get different tokens", async (t) => {
    const { page } = await start(t);
    await subvert(page);
    const first = await goLive(page);
    await page.evaluate(() => window.thInstrument.stop());
    const second = await openPicker(page);
    assert.notEqual(first, second);
    assert.match(second, tokenPattern);
  });
});
