// "join::<id>" from the shell: an invitation a later launch handed to the running
// program, opened in the same document as a confirmed "Join by link"; a live
// instrument session goes on, and any other text of that form is ignored.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { appLog, closedCalls, openApp, pageMessage, posted, shell } from "./lib/harness.mjs";
import { batch, goLive, packets } from "./lib/session.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const id = "0123456789abcdef0123456789abcdef";
const other = "ffffffffffffffffffffffffffffffff";

const where = (page) =>
  page.evaluate(() => [location.hash, location.pathname, window.sameDocument === true]);

async function opened(t) {
  const o = await openApp(browser, {});
  t.after(o.close);
  await o.page.evaluate(() => {
    window.sameDocument = true;
  });
  return o;
}

describe("join:: from the shell", { concurrency: 4 }, () => {
  test("the room becomes the fragment, in the same document", async (t) => {
    const { page, errors } = await opened(t);
    await shell(page, `join::${id}`);
    assert.deepEqual(await where(page), [`#${id}`, "/", true]);
    // Another room later, from a room.
    await shell(page, `join::${other}`);
    assert.deepEqual(await where(page), [`#${other}`, "/", true]);
    assert.deepEqual(await posted(page), [], "the page answers nothing");
    assert.deepEqual(errors, []);
  });

  const malformed = [
    `join::${id.toUpperCase()}`,
    `join::${id.slice(1)}`,
    `join::${id}0`,
    `join::${id}\n`,
    ` join::${id}`,
    `JOIN::${id}`,
    `join:${id}`,
    `join:x:${id}`,
    `join::${id.slice(0, 31)}g`,
    "join::",
    `join::tonewick://join/${id}`,
  ];
  test("any other text of that form is ignored", async (t) => {
    const { page, errors } = await opened(t);
    for (const text of malformed) {
      await shell(page, text);
      assert.deepEqual(await where(page), ["", "/", true], JSON.stringify(text));
    }
    // Not a text at all.
    await page.evaluate((i) => {
      window.chrome.webview.deliver({ op: "join", id: i });
      window.chrome.webview.deliver(["join", "", i]);
    }, id);
    assert.deepEqual(await where(page), ["", "/", true]);
    // The same page still takes a well-formed one.
    await shell(page, `join::${id}`);
    assert.deepEqual(await where(page), [`#${id}`, "/", true]);
    assert.deepEqual(errors, []);
  });

  test("a live instrument session goes on", async (t) => {
    const { page, errors } = await opened(t);
    const channel = 2;
    const token = await goLive(page, { channel });
    const msg = (op) => pageMessage(op, token, channel, "en");
    await shell(page, `join::${id}`);
    assert.deepEqual(await where(page), [`#${id}`, "/", true]);
    // Still live: the next batch reaches the application and is acknowledged.
    await shell(page, `pcm:${token}:${batch(packets(2))}`);
    const log = await appLog(page);
    assert.equal(log.filter((e) => e.kind === "block").length, 2);
    assert.deepEqual(closedCalls(log), [], "the session was ended");
    assert.deepEqual((await posted(page)).slice(2), [msg("ack")]);
    assert.deepEqual(errors, []);
  });
});
