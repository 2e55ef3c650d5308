// How a session lives through its interface's troubles, on a PulseAudio pipe
// source that the test feeds itself: silent before its first data, a pause
// mid-stream, data that stops for good, and the source unloaded (an interface
// unplugged) and loaded again under the same name, or never again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { Worker } from "node:worker_threads";
import { endRun, startRun } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const deviceText = "Check the input device and reconnect.";
const rate = 48000;
const channels = 2;

// A PulseAudio server of the test's own whose default source is the pipe source
// "inst" (2 channels of 32-bit float at 48 kHz): nothing comes from it until the
// test writes.
function pipeServer() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-pipe-"));
  execFileSync("sh", ["scripts/pulse-start.sh", dir, "48000"], { stdio: "ignore" });
  const address = `unix:${dir}/native`;
  const fifo = path.join(dir, "inst.fifo");
  const pactl = (...args) => execFileSync("pactl", args, {
    env: { ...process.env, PULSE_SERVER: address }, encoding: "utf8" }).trim();
  const server = {
    address,
    fifo,
    module: null,
    load() {
      server.module = pactl("load-module", "module-pipe-source", "source_name=inst",
        `file=${fifo}`, "format=float32le", `rate=${rate}`, `channels=${channels}`);
      pactl("set-default-source", "inst");
    },
    unload() {
      pactl("unload-module", server.module);
      server.module = null;
    },
    // The source's output streams of the program.
    streams: (pid) => pactl("list", "source-outputs").split("Source Output #")
      .filter((s) => s.includes(`application.process.id = "${pid}"`)).length,
    end() {
      try {
        execFileSync("sh", ["scripts/pulse-stop.sh", dir], { stdio: "ignore" });
      } catch (_) {}
      rmSync(dir, { recursive: true, force: true });
    },
  };
  server.load();
  return server;
}

// Writes a 0.25 sine of 440 Hz on both channels into the pipe at the real rate,
// while on; a pipe whose source went away is opened again once there is one. On
// a thread of its own: the suite's other cases block the main thread now and
// then (pactl, key presses), which must not starve the source.
const feederCode = `
  const { workerData } = require("node:worker_threads");
  const { closeSync, constants, openSync, writeSync } = require("node:fs");
  const { fifo, rate, channels, shared } = workerData;
  const on = new Int32Array(shared, 0, 1);
  const lastWrite = new Float64Array(shared, 8, 1);
  let fd = -1, wasOn = false, startedAt = 0, written = 0, phase = 0;
  let pending = Buffer.alloc(0);
  setInterval(() => {
    const now = Date.now();
    if (Atomics.load(on, 0) === 0) {
      wasOn = false;
      pending = Buffer.alloc(0);
      return;
    }
    if (!wasOn) {
      wasOn = true;
      startedAt = now;
      written = 0;
    }
    if (fd < 0) {
      try {
        fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
      } catch (_) {
        return;  // no reader: the source is not loaded
      }
    }
    const due = Math.min(Math.floor(((now - startedAt) * rate) / 1000) - written, rate / 10);
    if (due > 0) {
      const buf = Buffer.alloc(due * channels * 4);
      for (let i = 0; i < due; i++) {
        const v = 0.25 * Math.sin(phase);
        phase += (2 * Math.PI * 440) / rate;
        for (let c = 0; c < channels; c++) buf.writeFloatLE(v, (i * channels + c) * 4);
      }
      written += due;
      pending = Buffer.concat([pending, buf]);
    }
    try {
      while (pending.length > 0) {
        const n = writeSync(fd, pending);
        pending = pending.subarray(n);
        lastWrite[0] = Date.now();
      }
    } catch (e) {
      if (e.code === "EAGAIN") return;  // the pipe is full: the rest goes next time
      // The source was unloaded: its pipe has no reader any more.
      closeSync(fd);
      fd = -1;
      pending = Buffer.alloc(0);
    }
  }, 5);`;

function feeder(fifo) {
  const shared = new SharedArrayBuffer(16);
  const on = new Int32Array(shared, 0, 1);
  const lastWrite = new Float64Array(shared, 8, 1);
  const worker = new Worker(feederCode, { eval: true, workerData: { fifo, rate, channels, shared } });
  return {
    start: () => Atomics.store(on, 0, 1),
    stop: () => Atomics.store(on, 0, 0),
    get lastWrite() {
      return lastWrite[0];
    },
    close: () => worker.terminate(),
  };
}

// The page's side: the session on channel 1, every block's number, and word of
// the device (its state read back) reported as it comes.
const flow = `
  const s = window.__iface = { last: -1, blocks: 0, gaps: [], afterBack: null, input: [] };
  thInstrument.open({
    ready() { report({ type: "ready" }); return true; },
    block(buffer) {
      const seq = new DataView(buffer).getUint32(0, true);
      if (s.last >= 0 && seq !== s.last + 1) s.gaps.push([s.last, seq]);
      if (s.blocks === 0) report({ type: "first-block", seq });
      if (s.afterBack === "waiting") {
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
  dialog.querySelector("select[name=channel]") ? dialog.querySelector("select[name=channel]").value = "1"
                                              : (dialog.querySelector("select").value = "1");
  dialog.querySelector("form").requestSubmit();`;

const figures = `const s = window.__iface;
  report({ type: "figures", last: s.last, blocks: s.blocks, gaps: s.gaps });`;

async function pageFigures(app) {
  const from = app.events.length;
  app.run(figures);
  return app.event((e) => e.type === "figures", { from, what: "the page's figures" });
}

// A run on a server of its own, consented, with the feeder ready but silent.
async function session(t) {
  const server = pipeServer();
  const feed = feeder(server.fifo);
  const run = await startRun({ env: { PULSE_SERVER: server.address } });
  t.after(async () => {
    await feed.close();
    await endRun(run);
    server.end();
  });
  run.app.run(flow);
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
    const { feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    await sleep(1500);
    feed.stop();
    await sleep(500);
    const before = await pageFigures(run.app);
    feed.start();
    await sleep(1500);
    const after = await pageFigures(run.app);
    assert.ok(after.last > before.last + 100, `blocks after the pause (${before.last} then ${after.last})`);
    assert.equal(run.app.events.find((e) => e.type === "closed"), undefined);
  });

  test("stopped for good: it ends device 1.2 to 3 s after the last data", async (t) => {
    const { feed, run } = await session(t);
    feed.start();
    await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    await sleep(1500);
    feed.stop();
    const closed = await run.app.event((e) => e.type === "closed", { what: "the end" });
    const after = closed.at - feed.lastWrite;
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
    assert.equal(resumed.seq, resumed.previous + 2, "the numbering goes on, one number skipped");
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
