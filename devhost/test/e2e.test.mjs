// The whole product on Linux: Tonewick.exe under Wine with the stand-in browser
// control, Chromium behind it showing the stand-in application, Core Audio through
// Wine from a PulseAudio server that plays 330 Hz on channel 1 and 880 Hz on
// channel 2, and the consent box answered as a person would.
//
// Needs the environment ctest gives (see devhost/CMakeLists.txt).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { sequence, tones } from "../lib/analysis.mjs";
import { Flow } from "../../tests/lib/gaps.mjs";
import { startHost } from "../lib/host.mjs";
import { rooms } from "../lib/webapp.mjs";

const run = promisify(execFile);
const [first, second] = rooms;
const toneOf = { 1: 330, 2: 880 };
const blocksPerSecond = 48000 / 128;

let host;
let flow;
const navigations = []; // every top-level navigation the program judged
before(async () => {
  host = await startHost({
    args: [`tonewick://join/${first.id}`],
    // Windows in Japanese, the application in Korean: the consent box follows the page.
    lang: "ja",
    locale: "ko",
    headless: true,
    timeout: 290000,
  });
  flow = new Flow(host.run.standin);
  host.bridge.on("navigation", (n) => navigations.push(n));
});
after(async () => {
  await host?.stop();
});

const live = () =>
  host.page.evaluate(() => ({
    ready: window.devhost.ready,
    blocks: window.devhost.blocks,
    firstSeq: window.devhost.firstSeq,
    lastSeq: window.devhost.lastSeq,
    gaps: window.devhost.gaps,
    disorder: window.devhost.disorder,
    loads: window.devhost.loads,
    closed: window.devhost.closed,
  }));

// Open recording streams on the test server: none once the program let go.
async function recordingStreams() {
  const { stdout } = await run("pactl", ["list", "short", "source-outputs"], {
    env: { ...process.env, HOME: process.env.TONEWICK_PULSE_DIR + "/home" },
  });
  return stdout.trim().split("\n").filter(Boolean).length;
}

async function until(what, check, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every gap the page saw must be one the shell made on purpose; a failure shows
// the batches around each other gap.
function assertExplained(gaps) {
  assert.deepEqual(flow.unexplained(gaps), []);
}

describe("development host, end to end", { timeout: 280000 }, () => {
  test("one invitation link on the command line opens the room at appURL#id", async () => {
    const url = host.appURL + "#" + first.id;
    await host.page.waitForFunction(() => window.devhost && document.readyState === "complete");
    const navigate = host.run.standin.calls("Navigate");
    assert.deepEqual(
      navigate.map((c) => c.args.uri),
      [url],
    );
    assert.equal(host.page.url(), url);
    assert.deepEqual(navigations, [{ url, cancelled: false }]);
    assert.equal(await host.page.getAttribute("#room", "data-id"), first.id);
    // The page script is there: the join control and the instrument.
    assert.equal(await host.page.textContent("#practice + button"), "초대 링크로 입장");
    assert.equal(await host.page.evaluate(() => typeof window.thInstrument.open), "function");
  });

  test("channel 2 picked, the consent box in the page's locale names it, Yes: ready", async () => {
    await host.page.click("#connect");
    // The shell's device list replaces the picker within 1 s when it comes.
    await host.page.waitForSelector("dialog select[name=device]", { timeout: 1500 }).catch(() => {});
    await host.page.selectOption("dialog select[name=channel]", "2");
    await host.page.click("dialog button[type=submit]");
    const boxes = await host.run.boxes({ wait: 60000 });
    assert.equal(boxes.length, 1);
    const [box] = boxes;
    assert.equal(box.caption, "Tonewick");
    assert.equal(box.text, "Windows 기본 녹음 장치의 2번 채널을 연결할까요?\n방에 있는 모두가 이 소리를 들을 수 있어요.");
    assert.equal(box.icon, "question");
    assert.deepEqual(
      box.buttons.map((b) => b.id),
      [6, 7],
    );
    await host.run.press(6);
    const ready = await until("ready", async () => (await live()).ready);
    assert.deepEqual(ready, { channel: 2, rate: 48000, frames: 128 });
  });

  test("blocks carry channel 2's tone, numbered from 0, gaps only by design", async () => {
    await until("two seconds of blocks", async () => (await live()).blocks >= 2 * blocksPerSecond);
    // The tone is judged in windows of unbroken blocks. A loaded machine drops more
    // (by design: the queue or the window was full), so the check waits until the
    // newest blocks hold enough such windows, however long the stream takes to give them.
    const wanted = 20;
    let blocks;
    let heard;
    let seen = 0;
    await until(
      `${wanted} unbroken windows of 1024 samples among the newest blocks`,
      async () => {
        const { blocks: count } = await live();
        if (count < seen + blocksPerSecond / 2) return false; // half a second more each time
        seen = count;
        blocks = await host.page.evaluate((n) => window.devhost.recent(n), 8 * blocksPerSecond);
        heard = tones(blocks, [toneOf[2], toneOf[1]]);
        return heard.windows >= wanted;
      },
      120000,
    ).catch((e) => {
      throw new Error(`${e.message}; the last look had ${heard?.windows} in ${blocks?.length} blocks`);
    });
    const state = await live();
    assert.equal(state.firstSeq, 0);
    assert.equal(state.disorder, 0);
    assertExplained(state.gaps);
    assert.equal(flow.overSent, 0);

    const numbers = sequence(blocks.map((b) => b.seq), blocks[0].seq);
    assert.ok(numbers.rising);
    assert.ok(heard.share[toneOf[2]] > 0.6, `880 Hz share ${heard.share[toneOf[2]]}`);
    assert.ok(heard.share[toneOf[1]] < 0.05, `330 Hz share ${heard.share[toneOf[1]]}`);
    // Amplitude 0.5 of full scale.
    assert.ok(heard.peak > 15000 && heard.peak < 17500, `peak ${heard.peak}`);
    console.log(
      `# ${heard.windows} unbroken windows in the newest ${blocks.length} of ${state.blocks} blocks; ` +
        `${numbers.missing} missing among them in ${numbers.gaps.length} gaps`,
    );
  });

  test("acknowledgements held: three messages, then nothing until an ack; the gap is the window's", async () => {
    // Acknowledgements already on their way still arrive; then the window fills.
    host.bridge.hold();
    await host.bridge.settled();
    await until("a full window", () => flow.pending === 3);
    const full = flow.batches.length;
    // Held for a second, so that even a slow machine's capture has made far more
    // than the 0.3 seconds that must go missing.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(flow.batches.length, full, "a pcm message was sent with three unacknowledged");
    const before = (await live()).blocks;
    host.bridge.release();
    await until("blocks after the release", async () => (await live()).blocks > before + blocksPerSecond / 2);
    const state = await live();
    assert.equal(state.disorder, 0);
    assert.equal(flow.overSent, 0);
    // The gap of the hold: after the batch that filled the window, what came while
    // held is missing (at least 0.3 s of it; Wine reads somewhat slower than 48 kHz).
    const filled = flow.batches[full - 1].seqs.at(-1);
    const gap = state.gaps.find((g) => g.after === filled);
    assert.ok(gap, `no gap after ${filled}: ${JSON.stringify(state.gaps)}`);
    assert.equal(flow.explain(gap), "window");
    assert.ok(gap.missing >= 0.3 * blocksPerSecond, `${gap.missing} missing`);
    assertExplained(state.gaps);
  });

  test("Join by link changes the room without a reload, and the session goes on", async () => {
    const { loads, blocks } = await live();
    const judged = navigations.length;
    await host.page.click("#practice + button");
    await host.page.fill("dialog input[type=url]", `https://app.tonehall.com/#${second.id}`);
    await host.page.click("dialog button.primary");
    await host.page.waitForFunction((id) => document.getElementById("room").dataset.id === id, second.id);
    assert.equal(host.page.url(), host.appURL + "#" + second.id);
    assert.equal(host.bridge.source, host.appURL + "#" + second.id);
    const after = await live();
    assert.equal(after.loads, loads);
    assert.equal(navigations.length, judged, "a navigation was raised");
    await until("more blocks", async () => (await live()).blocks > blocks + 50);
  });

  test("a navigation to another origin started by the page is cancelled and ends the session", async () => {
    const judged = new Promise((resolve) => host.bridge.once("navigation", resolve));
    const { loads } = await live();
    assert.equal(await recordingStreams(), 1);
    await host.page.click("#help");
    assert.deepEqual(await judged, { url: "https://tonehall.com/help", cancelled: true });
    // The capture thread lets go of the device within one of its waits.
    await until("the device released", async () => (await recordingStreams()) === 0, 60000);
    const sent = flow.batches.length;
    const blocks = (await live()).blocks;
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(flow.batches.length, sent);
    const after = await live();
    assert.equal(after.blocks, blocks);
    assert.equal(after.loads, loads);
    assert.equal(host.page.url(), host.appURL + "#" + second.id);
    assert.deepEqual(host.errors, []);
  });
});
