// Audio batches: "pcm" from the shell becomes 260-byte blocks for the application,
// each batch answered by one "ack".
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { appLog, closedCalls, openApp, pageMessage, posted, shell } from "./lib/harness.mjs";
import { agree, batch, confirmChannel, goLive, holdReady, openPicker, packets } from "./lib/session.mjs";
import { labels } from "./lib/texts.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

async function live(t, options = {}, channel = 2) {
  const opened = await openApp(browser, options);
  t.after(opened.close);
  const token = await goLive(opened.page, { channel });
  return { ...opened, token, msg: (op) => pageMessage(op, token, channel, "en") };
}

function blocks(log) {
  return log.filter((e) => e.kind === "block");
}

const bytesOf = (list) => list.map((p) => Array.from(p));

describe("pcm", { concurrency: 4 }, () => {
  test("batches of one to six packets: every block in order, each batch one ack", async (t) => {
    const { page, token, msg, errors } = await live(t);
    const sent = [];
    let seq = 0;
    for (const count of [6, 1, 2, 3, 4, 5]) {
      const list = packets(count, seq);
      seq += count;
      sent.push(...list);
      await shell(page, `pcm:${token}:${batch(list)}`);
    }
    const log = await appLog(page);
    const got = blocks(log);
    assert.equal(got.length, 21);
    assert.ok(got.every((b) => b.isArrayBuffer && b.bytes.length === 260));
    assert.deepEqual(
      got.map((b) => b.bytes),
      bytesOf(sent),
    );
    // The six blocks of the first batch all reach the application before its ack.
    assert.deepEqual(
      got.slice(0, 6).map((b) => b.postedBefore),
      [2, 2, 2, 2, 2, 2],
    );
    assert.deepEqual((await posted(page)).slice(2), Array(6).fill(msg("ack")));
    // Each block is its own buffer, not a view into a shared one.
    assert.equal(
      await page.evaluate(() => new Set(window.app.buffers).size === window.app.buffers.length),
      true,
    );
    assert.deepEqual(closedCalls(log), []);
    assert.deepEqual(errors, []);
  });

  test("a batch of the wrong size is dropped without an ack and the session goes on", async (t) => {
    const { page, token, msg } = await live(t);
    const wrong = [
      ["no body", `pcm:${token}`],
      ["0 bytes", `pcm:${token}:`],
      ["1 byte", `pcm:${token}:${Buffer.alloc(1).toString("base64")}`],
      ["259 bytes", `pcm:${token}:${Buffer.alloc(259).toString("base64")}`],
      ["300 bytes", `pcm:${token}:${Buffer.alloc(300).toString("base64")}`],
      ["1561 bytes", `pcm:${token}:${Buffer.alloc(1561).toString("base64")}`],
      ["1820 bytes", `pcm:${token}:${batch(packets(7))}`],
    ];
    for (const [, text] of wrong) await shell(page, text);
    assert.deepEqual(blocks(await appLog(page)), [], "nothing delivered");
    assert.equal((await posted(page)).length, 2, "no ack");
    assert.equal(await page.evaluate(() => window.thInstrument.level(1)), true);
    // The next good batch still arrives.
    await shell(page, `pcm:${token}:${batch(packets(1, 40))}`);
    assert.deepEqual(
      blocks(await appLog(page)).map((b) => b.bytes),
      bytesOf(packets(1, 40)),
    );
    assert.deepEqual((await posted(page)).at(-1), msg("ack"));
  });

  const notBase64 = [
    ["a stray character", "AAA*"],
    ["a lone character", "A"],
    ["padding inside", `AA==${batch(packets(1))}`],
    ["the URL alphabet's -", "-".repeat(348)],
  ];
  for (const [name, body] of notBase64) {
    test(`a body with ${name} ends the session with entry 4`, async (t) => {
      const { page, token, msg } = await live(t);
      await shell(page, `pcm:${token}:${body}`);
      const log = await appLog(page);
      assert.deepEqual(blocks(log), []);
      assert.deepEqual(closedCalls(log), [labels.en[4]]);
      assert.deepEqual((await posted(page)).slice(2), [msg("stop")]);
    });
  }

  test("block giving false on the second of three: no third, no ack, a quiet end", async (t) => {
    const { page, token, msg } = await live(t);
    await page.evaluate(() => {
      window.app.answerBlock = (buffer, n) => (n === 2 ? 0 : true);
    });
    const list = packets(3, 10);
    await shell(page, `pcm:${token}:${batch(list)}`);
    const log = await appLog(page);
    assert.deepEqual(
      blocks(log).map((b) => b.bytes),
      bytesOf(list.slice(0, 2)),
    );
    assert.deepEqual(closedCalls(log), [""]);
    assert.deepEqual((await posted(page)).slice(2), [msg("stop")]);
    // Later batches for that token reach nobody.
    await shell(page, `pcm:${token}:${batch(packets(1))}`);
    assert.equal(blocks(await appLog(page)).length, 2);
  });

  test("block throwing ends the session with entry 4 and no ack", async (t) => {
    const { page, token, msg } = await live(t);
    await page.evaluate(() => {
      window.app.answerBlock = () => {
        throw new Error("no room");
      };
    });
    await shell(page, `pcm:${token}:${batch(packets(2))}`);
    const log = await appLog(page);
    assert.equal(blocks(log).length, 1);
    assert.deepEqual(closedCalls(log), [labels.en[4]]);
    assert.deepEqual((await posted(page)).slice(2), [msg("stop")]);
  });

  test("stop from inside block: no further block and no ack", async (t) => {
    const { page, token, msg } = await live(t);
    await page.evaluate(() => {
      window.app.answerBlock = () => {
        window.thInstrument.stop();
        return true;
      };
    });
    await shell(page, `pcm:${token}:${batch(packets(3))}`);
    const log = await appLog(page);
    assert.equal(blocks(log).length, 1);
    assert.deepEqual(closedCalls(log), []);
    assert.deepEqual((await posted(page)).slice(2), [msg("stop")]);
  });

  test("a failure to post the ack ends the session with entry 4", async (t) => {
    const { page, token, msg } = await live(t, { double: { failOps: ["ack"] } });
    await shell(page, `pcm:${token}:${batch(packets(2))}`);
    const log = await appLog(page);
    assert.equal(blocks(log).length, 2);
    assert.deepEqual(closedCalls(log), [labels.en[4]]);
    assert.deepEqual((await posted(page)).slice(2), [msg("stop")]);
  });

  test('"pcm" before the session is live is ignored', async (t) => {
    const { page, close } = await openApp(browser, {});
    t.after(close);
    await holdReady(page);
    const token = await openPicker(page);
    const text = `pcm:${token}:${batch(packets(1))}`;
    await shell(page, text); // pick
    await confirmChannel(page, token, 3, "en");
    await shell(page, text); // opening
    await shell(page, `ready:${token}:`);
    await shell(page, text); // joining
    assert.deepEqual(
      (await appLog(page)).map((e) => e.kind),
      ["ready"],
    );
    assert.deepEqual(await posted(page), [pageMessage("open", token, 3, "en")]);
    await agree(page);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
    await shell(page, text); // live
    assert.deepEqual(
      (await appLog(page)).map((e) => e.kind),
      ["ready", "block"],
    );
    assert.deepEqual((await posted(page)).at(-1), pageMessage("ack", token, 3, "en"));
  });

  test("the longest batch text the shell sends (2117 characters) is taken", async (t) => {
    const { page, token, msg } = await live(t);
    const text = `pcm:${token}:${batch(packets(6))}`;
    assert.equal(text.length, 2117);
    await shell(page, text);
    assert.equal(blocks(await appLog(page)).length, 6);
    assert.deepEqual((await posted(page)).at(-1), msg("ack"));
  });
});
