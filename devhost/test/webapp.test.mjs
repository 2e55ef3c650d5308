// The stand-in application with the real page script, over the bridge and a double
// of the program that answers as the shell does: the instrument flow into the live
// view, "Join by link" and the locales.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Bridge, defaultAppURL as appURL, launchChromium } from "../lib/bridge.mjs";
import { fillTemplate, readTemplate } from "../../tests/page/lib/template.mjs";
import { rooms } from "../lib/webapp.mjs";
import { ProgramDouble } from "./double.mjs";

const script = fillTemplate(readTemplate(), appURL, JSON.stringify(["en-US"]));

let browser;
before(async () => {
  browser = await launchChromium({ headless: true });
});
after(() => browser?.close());

async function open(url = appURL) {
  const program = new ProgramDouble(appURL);
  const bridge = new Bridge(browser, program);
  const page = await bridge.start();
  await bridge.addScript(script);
  const loaded = page.waitForEvent("load");
  bridge.navigate(url);
  await loaded;
  return { program, bridge, page };
}

function packet(seq) {
  const bytes = Buffer.alloc(260);
  bytes.writeUInt32LE(seq, 0);
  for (let i = 0; i < 128; i++) bytes.writeInt16LE(seq * 100 + i, 4 + 2 * i);
  return bytes;
}

function pcm(token, seqs) {
  return `pcm:${token}:${Buffer.concat(seqs.map(packet)).toString("base64")}`;
}

// Answers "open" with "ready" and "start" with the given batches, as the shell would.
function answerAsShell(program, bridge, batches) {
  const ops = [];
  program.on("message", (m) => {
    const msg = JSON.parse(m.text);
    ops.push(msg);
    if (msg.op === "open") bridge.postToPage(`ready:${msg.token}:`);
    if (msg.op === "start") for (const b of batches) bridge.postToPage(pcm(msg.token, b));
  });
  return ops;
}

describe("stand-in application", { timeout: 240000 }, () => {
  test("Connect instrument: picker, ready, blocks and gaps in the live view", async () => {
    const { program, bridge, page } = await open();
    const batches = [[0, 1, 2], [3, 4, 5, 6, 7, 8], [12, 13], [14]];
    const ops = answerAsShell(program, bridge, batches);
    await page.click("#connect");
    // The shell's device list replaces the picker within 1 s when it comes.
    await page.waitForSelector("dialog select[name=device]", { timeout: 1500 }).catch(() => {});
    await page.selectOption("dialog select[name=channel]", "2");
    await page.click("dialog button[type=submit]");
    await page.waitForFunction(() => window.devhost.blocks === 12);
    const live = await page.evaluate(() => ({
      ready: window.devhost.ready,
      firstSeq: window.devhost.firstSeq,
      lastSeq: window.devhost.lastSeq,
      gaps: window.devhost.gaps,
      disorder: window.devhost.disorder,
      newest: window.devhost.recent(2),
      arrivals: window.devhost.arrivals().map(([s]) => s),
    }));
    assert.deepEqual(live.ready, { channel: 2, rate: 48000, frames: 128 });
    assert.equal(live.firstSeq, 0);
    assert.equal(live.lastSeq, 14);
    assert.deepEqual(live.gaps, [{ after: 8, missing: 3 }]);
    assert.equal(live.disorder, 0);
    assert.deepEqual(live.arrivals, batches.flat());
    assert.deepEqual(
      live.newest.map((b) => [b.seq, b.samples[0], b.samples[127]]),
      [
        [13, 1300, 1427],
        [14, 1400, 1527],
      ],
    );
    await page.waitForFunction(() => document.getElementById("blocks").textContent === "12");
    assert.equal(await page.textContent("#gaps"), "1 (3 blocks missing)");
    const acks = () => ops.filter((m) => m.op === "ack").length;
    // Each batch is acknowledged; waited for with a generous limit.
    for (const until = Date.now() + 30000; acks() < batches.length && Date.now() < until; )
      await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(
      ops.map((m) => [m.op, m.channel, m.locale]),
      // The picker asks for the device list first; unanswered, it stays the default's.
      [["devices", 1, "en"], ["open", 2, "en"], ["start", 2, "en"], ...batches.map(() => ["ack", 2, "en"])],
    );
    await bridge.close();
  });

  test("Join by link changes the room without a new document or navigation", async () => {
    const { program, bridge, page } = await open(appURL + "#" + rooms[0].id);
    assert.equal(await page.getAttribute("#room", "data-id"), rooms[0].id);
    await page.click("#practice + button");
    await page.fill("dialog input[type=url]", `tonewick://join/${rooms[1].id}`);
    await page.click("dialog button.primary");
    await page.waitForFunction((id) => document.getElementById("room").dataset.id === id, rooms[1].id);
    assert.equal(await page.evaluate(() => window.devhost.loads), 1);
    assert.equal(page.url(), appURL + "#" + rooms[1].id);
    assert.equal(program.navigations.length, 1);
    assert.equal(bridge.source, appURL + "#" + rooms[1].id);
    await bridge.close();
  });

  test("a locale picked in the application reaches the page script's texts and messages", async () => {
    const { program, bridge, page } = await open();
    const ops = answerAsShell(program, bridge, []);
    const reloaded = page.waitForEvent("load");
    await page.selectOption("#locale", "ja");
    await reloaded;
    assert.equal(await page.textContent("#practice + button"), "リンクで参加");
    assert.equal(await page.textContent("#connect"), "楽器を接続");
    await page.click("#connect");
    assert.equal(await page.textContent("dialog h2"), "Windowsの既定の録音機器");
    await page.click("dialog button[type=submit]");
    await page.waitForFunction(() => window.devhost.ready !== null);
    assert.deepEqual(ops[0].locale, "ja");
    // The reload was a navigation of the application's own document.
    assert.deepEqual(program.navigations.map((n) => n.cancelled), [false, false]);
    await bridge.close();
  });
});
