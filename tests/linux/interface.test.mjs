// How a session lives through its interface's troubles, on a PulseAudio pipe
// source that the test feeds itself: silent before its first data, a pause
// mid-stream, data that stops for good, and the source unloaded (an interface
// unplugged) and loaded again under the same name, or never again.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { feeder, pipeServer } from "../lib/pipe-source.mjs";
import { appURL } from "./lib/app.mjs";
import { endRun, startRun } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const deviceText = "Check the input device and reconnect.";
const channelText = "Channel unavailable. Select another channel.";

// The page's side: the session on channel (from 1), every block's number, and
// word of the device (its state read back) reported as it comes.
const flow = (channel) => `
  const s = window.__iface = { last: -1, blocks: 0, gaps: [], afterBack: null, input: [] };
  thInstrument.open({
    ready() { report({ type: "ready" }); return true; },
    block(buffer) {
      const seq = new DataView(buffer).getUint32(0, true);
      if (s.last >= 0 && seq !== s.last + 1) s.gaps.push([s.last, seq]);
      if (s.blocks === 0) report({ type: "first-block", seq });
      // Blocks taken before the device went away may still arrive after word of
      // its return (they wait in the session's queue): the gap is the first jump.
      if (s.afterBack === "waiting" && seq !== s.last + 1) {
        s.afterBack = [s.last, seq];
        report({ type: "block-after-back", previous: s.last, seq });
      }
      s.last = seq;
      s.blocks++;
      return true;
    },
    closed(reason) { report({ type: "closed", reason }); },
    input(state) {
      if (state === "connected") s.afterBack = "waiting";
      const notice = document.querySelector(".th-input-notice");
      report({ type: "input", state, read: thInstrument.input,
               notice: notice ? notice.textContent : null });
    },
  });
  const dialog = document.querySelector("dialog");
  dialog.querySelector("select[name=channel]") ? dialog.querySelector("select[name=channel]").value = "${channel}"
                                              : (dialog.querySelector("select").value = "${channel}");
  dialog.querySelector("form").requestSubmit();`;

const figures = `const s = window.__iface;
  report({ type: "figures", last: s.last, blocks: s.blocks, gaps: s.gaps });`;

async function pageFigures(app) {
  const from = app.events.length;
  app.run(figures);
  return app.event((e) => e.type === "figures", { from, what: "the page's figures" });
}

// A run on a server of its own, consented, with the feeder ready but silent.
async function session(t, channel = 1) {
  const server = pipeServer();
  const feed = feeder(server.fifo);
  const run = await startRun({ env: { PULSE_SERVER: server.address } });
  t.after(async () => {
    await feed.close();
    await endRun(run);
    server.end();
  });
  run.app.run(flow(channel));
  const boxes = await run.program.boxesUntil(1);
  assert.equal(boxes.length, 1, "one consent box");
  await run.program.answer(boxes[0], "yes");
  await run.app.event((e) => e.type === "ready", { what: "ready" });
  return { server, feed, run };
}

describe("interface", { concurrency: 3 }, () => {
  test("silent for 2.5 s before its first data: the session reaches streaming", async (t) => {
    const { feed, run } = await session(t);
    await sleep(2500);
    feed.start();
    const first = await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    assert.equal(first.seq, 0);
    await sleep(1000);
    const f = await pageFigures(run.app);
    assert.ok(f.blocks > 100, `blocks flow (${f.blocks})`);
    assert.equal(run.app.events.find((e) => e.type === "closed"), undefined);
  });

  test("paused for 0.5 s mid-stream: it goes on", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    await sleep(1500);
    if (server.pipewire) server.halt();
    else feed.stop();
    await sleep(500);
    const before = await pageFigures(run.app);
    if (server.pipewire) server.resume();
    else feed.start();
    await sleep(1500);
    const after = await pageFigures(run.app);
    assert.ok(after.last > before.last + 100, `blocks after the pause (${before.last} then ${after.last})`);
    assert.equal(run.app.events.find((e) => e.type === "closed"), undefined);
  });

  test("stopped for good: it ends device 1.2 to 3 s after the last data", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    await sleep(1500);
    let stoppedAt = null;
    if (server.pipewire) stoppedAt = server.halt();
    else feed.stop();
    const closed = await run.app.event((e) => e.type === "closed", { what: "the end" });
    const after = closed.at - (stoppedAt ?? feed.lastWrite);
    console.log(`"device" ${after} ms after the last data`);
    assert.equal(closed.reason, deviceText);
    assert.ok(after >= 1200 && after <= 3000, `ended ${after} ms after the last data`);
  });

  test("unplugged and plugged back in: streaming resumes with one marked gap", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    await sleep(1000);
    server.unload();
    const gone = await run.app.event((e) => e.type === "input", { what: "word of the unplug" });
    assert.equal(gone.state, "disconnected");
    assert.equal(gone.read, "disconnected");
    assert.equal(gone.notice, "Interface disconnected: plug it back in");
    // Away for longer than either stall limit.
    await sleep(2000);
    assert.equal(server.streams(run.program.pid), 0, "no stream while the source is away");
    const pluggedAt = Date.now();
    server.load();
    const back = await run.app.event((e) => e.type === "input" && e.state === "connected",
      { what: "word of the return" });
    assert.equal(back.read, "connected");
    assert.equal(back.notice, null, "the notice is gone");
    const resumed = await run.app.event((e) => e.type === "block-after-back",
      { what: "the first block after the gap" });
    console.log(`replugged to the first block after the gap: ${resumed.at - pluggedAt} ms ` +
                `(word of the return after ${back.at - pluggedAt} ms)`);
    // The numbering goes on with the gap's number skipped (exactly one, unless a
    // full queue also dropped blocks right there, which only widens it).
    console.log(`the last block before the gap ${resumed.previous}, the first after ${resumed.seq}`);
    assert.ok(resumed.seq >= resumed.previous + 2, `${resumed.previous} then ${resumed.seq}`);
    await sleep(1000);
    const f = await pageFigures(run.app);
    assert.ok(f.last > resumed.seq + 100, `streaming goes on (${f.last})`);
    // The one gap at the return; any other would be a queue's drop, not counted here.
    assert.ok(f.gaps.some(([a, b]) => a === resumed.previous && b === resumed.seq),
      JSON.stringify(f.gaps));
    assert.equal(server.streams(run.program.pid), 1, "one stream, on the same source");
    assert.equal(run.app.events.find((e) => e.type === "closed"), undefined);
    // Stopping a session that came back ends it as any other.
    run.app.run(`thInstrument.stop(); report({ type: "stopped" })`);
    await run.app.until(() => server.streams(run.program.pid) === 0,
      { what: "the stream to end", limit: 20000 });
  });

  test("back with one channel while channel 2 streamed: closed with channel", async (t) => {
    const { server, feed, run } = await session(t, 2);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    server.unload();
    await run.app.event((e) => e.type === "input", { what: "word of the unplug" });
    server.load(1);
    const closed = await run.app.event((e) => e.type === "closed", { what: "the end on the return" });
    assert.equal(closed.reason, channelText);
    assert.equal(run.app.events.filter((e) => e.type === "input").length, 1, "never back");
    await run.app.until(() => server.streams(run.program.pid) === 0,
      { what: "no stream on the one-channel source", limit: 20000 });
  });

  test("unplugged and stopped while waiting: the wait ends with the session", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    server.unload();
    await run.app.event((e) => e.type === "input", { what: "word of the unplug" });
    run.app.run(`thInstrument.stop(); report({ type: "stopped" })`);
    await run.app.event((e) => e.type === "stopped", { what: "the stop" });
    // Loaded again after the stop: the program must not come back to it.
    await sleep(500);
    server.load();
    await sleep(1500);
    assert.equal(server.streams(run.program.pid), 0, "no stream after the stop");
  });

  test("unplugged, and the page navigates while waiting: the session ends", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    server.unload();
    await run.app.event((e) => e.type === "input", { what: "word of the unplug" });
    const from = run.app.events.length;
    run.app.run(`location.href = "${appURL}check.html"`);
    await run.app.event((e) => e.type === "load" && e.top, { from, what: "the next page" });
    server.load();
    await sleep(1500);
    assert.equal(server.streams(run.program.pid), 0, "no stream after the navigation");
  });

  test("unplugged for good: closed with device once the wait is over", async (t) => {
    const { server, feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    server.unload();
    const gone = await run.app.event((e) => e.type === "input", { what: "word of the unplug" });
    const closed = await run.app.event((e) => e.type === "closed",
      { what: "the end after the wait", limit: 120000 });
    console.log(`"device" ${closed.at - gone.at} ms after word of the unplug`);
    assert.equal(closed.reason, deviceText);
    assert.ok(closed.at - gone.at >= 58000, `the wait lasted ${closed.at - gone.at} ms`);
    assert.equal(run.app.events.filter((e) => e.type === "input").length, 1, "never back");
  });
});
