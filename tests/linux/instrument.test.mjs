// The instrument flow of the real program on PulseAudio test tones (330 Hz on
// channel 1, 880 Hz on channel 2): consent answered by key presses, blocks
// numbered from 0 carrying the chosen channel's tone, the refusals, the ack
// window, and the ways a session ends (navigation, web-process crash). Also the
// messages the shell must ignore: from subframes, from other origins, without
// the port, and from another page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { appURL } from "./lib/app.mjs";
import { endRun, instrument, listenToShell, openMessage, pageStats, post, startRun, token }
  from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const server = process.env.TONEWICK_PULSE_SERVER;
const server44 = process.env.TONEWICK_PULSE44_SERVER;

// The program's recording streams on a server (pactl's source outputs of its pid).
function streams(pulse, pid) {
  const out = execFileSync("pactl", ["list", "source-outputs"], {
    env: { ...process.env, PULSE_SERVER: pulse }, encoding: "utf8" });
  return out.split("Source Output #").filter((s) => s.includes(`application.process.id = "${pid}"`))
    .length;
}

async function until(check, what, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

// Opens a session through the page script on channel and answers its box.
async function consent(run, channel, answer, flow = {}) {
  run.app.run(instrument(channel, flow));
  const boxes = await run.program.boxesUntil(1);
  assert.equal(boxes.length, 1, "one consent box");
  await run.program.answer(boxes[0], answer);
}

describe("instrument", { concurrency: 3 }, () => {
  for (const [channel, hertz] of [[1, 330], [2, 880]]) {
    test(`channel ${channel}: consent, blocks from 0 carrying ${hertz} Hz`, async () => {
      const run = await startRun({ env: { PULSE_SERVER: server } });
      try {
        await consent(run, channel, "yes");
        const ready = await run.app.event((e) => e.type === "ready", { what: "ready" });
        assert.deepEqual(ready.info, { channel, rate: 48000, frames: 128 });
        await run.app.event((e) => e.type === "first-block", { what: "the first block" });
        await until(() => true, "", 0);
        await sleep(2500);
        const s = await pageStats(run.app);
        assert.deepEqual(s.first.slice(0, 4), [0, 1, 2, 3], "numbered from 0");
        assert.ok(s.samples >= 48000, `a second of samples (${s.samples})`);
        // Two zero crossings per period over one second.
        const measured = s.crossings / 2;
        assert.ok(Math.abs(measured - hertz) < hertz * 0.05, `${measured} Hz, not ${hertz}`);
        assert.ok(s.peak > 15000 && s.peak <= 16500, `amplitude 0.5 (peak ${s.peak})`);
        assert.equal(s.closed, null);
        assert.equal(streams(server, run.program.pid), 1, "one recording stream");
        // The page stops: the stream goes.
        run.app.run(`thInstrument.stop(); report({ type: "stopped" })`);
        await until(() => streams(server, run.program.pid) === 0, "the stream to end");
      } finally {
        await endRun(run);
      }
    });
  }

  for (const answer of ["no", "enter"]) {
    test(`consent answered ${answer}: cancelled, nothing recorded`, async () => {
      const run = await startRun({ env: { PULSE_SERVER: server } });
      try {
        await consent(run, 1, answer);
        const closed = await run.app.event((e) => e.type === "closed", { what: "the end" });
        assert.equal(closed.reason, "", "a cancel shows no message");
        assert.equal(streams(server, run.program.pid), 0);
        assert.equal(run.app.events.filter((e) => e.type === "ready").length, 0);
      } finally {
        await endRun(run);
      }
    });
  }

  test("a 44.1 kHz source streams at 48 kHz, a missing channel is refused with channel", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server44 } });
    try {
      // The server resamples: the page gets 48 kHz blocks of the 440 Hz tone.
      await consent(run, 1, "yes");
      const ready = await run.app.event((e) => e.type === "ready", { what: "ready" });
      assert.deepEqual(ready.info, { channel: 1, rate: 48000, frames: 128 });
      await run.app.event((e) => e.type === "first-block", { what: "the first block" });
      await sleep(2500);
      const s = await pageStats(run.app);
      const measured = s.crossings / 2;
      assert.ok(Math.abs(measured - 440) < 440 * 0.05, `${measured} Hz, not 440`);
      assert.equal(s.closed, null);
    } finally {
      await endRun(run);
    }
    const other = await startRun({ env: { PULSE_SERVER: server } });
    try {
      await consent(other, 3, "yes");
      const closed = await other.app.event((e) => e.type === "closed", { what: "channel" });
      assert.equal(closed.reason, "Channel unavailable. Select another channel.");
    } finally {
      await endRun(other);
    }
  });

  test("the ack window: a page that stops acknowledging gets at most three batches", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      // The page's script thread is held for 1.5 s at block 200, so no ack goes.
      await consent(run, 1, "yes", { stallAt: 200, stallMs: 1500 });
      await run.app.event((e) => e.type === "stalled", { what: "the stall" });
      await sleep(1000);
      const s = await pageStats(run.app);
      // 1.5 s is 562 blocks; beyond the three unacknowledged batches of six blocks
      // they are dropped, so the numbers jump.
      assert.ok(s.gaps >= 1, `a gap after the stall (${JSON.stringify(s)})`);
      assert.ok(s.lost > 400, `the stalled time's blocks were dropped (${s.lost})`);
      assert.equal(s.closed, null, "the session goes on");
      assert.equal(streams(server, run.program.pid), 1);
    } finally {
      await endRun(run);
    }
  });

  test("a navigation during a live session ends it", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      await consent(run, 1, "yes");
      await run.app.event((e) => e.type === "first-block", { what: "the first block" });
      assert.equal(streams(server, run.program.pid), 1);
      run.app.run(`location.href = "${appURL}check.html"`);
      await until(() => streams(server, run.program.pid) === 0, "the stream to end");
    } finally {
      await endRun(run);
    }
  });

  test("a web-process crash ends the session and the page comes back", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      await consent(run, 1, "yes");
      await run.app.event((e) => e.type === "first-block", { what: "the first block" });
      const web = run.program.webProcesses();
      assert.ok(web.length >= 1, "a web process");
      const before = run.app.events.length;
      // SIGKILL: JavaScriptCore takes SIGSEGV for itself.
      for (const p of web) process.kill(p.pid, "SIGKILL");
      await until(() => streams(server, run.program.pid) === 0, "the stream to end");
      const load = await run.app.event((e) => e.type === "load", { from: before,
        what: "the page loaded again" });
      assert.equal(load.href, appURL);
      // One window still, the same one: a search that meets the web view's windows
      // while the new web process makes them can come back empty, so look again.
      let shown = [];
      const end = Date.now() + 20000;
      while ((shown = await run.program.windows()).length !== 1 && Date.now() < end) await sleep(200);
      assert.deepEqual(shown, [run.program.main], `windows after the crash: ${shown}`);
    } finally {
      await endRun(run);
    }
  });

  test("messages from subframes, other origins, without the port or another page are ignored",
    async () => {
      const run = await startRun({ env: { PULSE_SERVER: server } });
      const { app, program } = run;
      try {
        // WebKit's message handler, had the program registered one: none is, in
        // any frame, so there is nothing to reach past the port.
        const direct = (t) => `if (window.webkit && window.webkit.messageHandlers &&
            window.webkit.messageHandlers.tonewick) {
          window.webkit.messageHandlers.tonewick.postMessage(${JSON.stringify(openMessage(t))});
          report({ type: "direct", handler: true });
        } else {
          report({ type: "direct", handler: false });
        }`;
        app.run(listenToShell + direct(token()));
        const top = await app.event((e) => e.type === "direct", { what: "the top's attempt" });
        assert.equal(top.handler, false, "no WebKit message handler");
        // A same-origin subframe, given code by the top document: no port of its own.
        app.run(`
          const f = document.createElement("iframe");
          f.src = "${appURL}check.html";
          document.body.append(f);`);
        const framed = await app.event((e) => e.type === "load" && !e.top,
          { what: "the same-origin subframe" });
        assert.equal(framed.port, false, "no port in a subframe");
        app.run(`
          const f = document.querySelector("iframe");
          const s = f.contentDocument.createElement("script");
          s.textContent = ${JSON.stringify(direct(token()))};
          f.contentDocument.body.append(s);`);
        const inFrame = await app.event((e) => e.type === "direct" && e.href.endsWith("check.html"),
          { what: "the subframe's attempt" });
        assert.equal(inFrame.handler, false, "no WebKit message handler in a subframe");
        // A sandboxed frame (an opaque origin) that runs a script of its own and
        // posts a valid "open" every way it has: WebKit's handler, the top's port
        // and the top window's message event. It reports each outcome.
        const sandboxed = token();
        const frameScript = `
          const open = ${JSON.stringify(openMessage(sandboxed))};
          const tried = {};
          try {
            window.webkit.messageHandlers.tonewick.postMessage(open);
            tried.handler = "posted";
          } catch (e) { tried.handler = String(e); }
          try { parent.chrome.webview.postMessage(open); tried.port = "posted"; }
          catch (e) { tried.port = String(e); }
          try { top.postMessage(open, "*"); tried.window = "posted"; }
          catch (e) { tried.window = String(e); }
          fetch("/event", { method: "POST",
                            body: JSON.stringify([{ type: "sandboxed", tried }]) });`;
        app.run(`
          const f = document.createElement("iframe");
          f.setAttribute("sandbox", "allow-scripts");
          f.srcdoc = ${JSON.stringify("<script>" + frameScript + "</" + "script>")};
          document.body.append(f);`);
        const { tried } = await app.event((e) => e.type === "sandboxed",
          { what: "the sandboxed frame's report" });
        assert.equal(tried.window, "posted", "the sandboxed frame posted to the top window");
        assert.notEqual(tried.handler, "posted", "no handler for the sandboxed frame");
        assert.notEqual(tried.port, "posted", "the top's port is out of an opaque origin's reach");
        await sleep(2500);
        assert.deepEqual(await program.boxes(), [], "no box for an ignored message");
        assert.ok(!app.events.some((e) => e.type === "shell" && e.data.includes(sandboxed)),
          "nothing told of the sandboxed frame's session");

        // Another page of the application: its port reaches the shell, which takes
        // only the root document's messages.
        const before = app.events.length;
        app.run(`location.href = "${appURL}check.html"`);
        await app.event((e) => e.type === "load" && e.kind === "check" && e.top,
          { from: before, what: "the check page" });
        app.run(post(openMessage(token())));
        await sleep(2500);
        assert.deepEqual(await program.boxes(), [], "no box for the check page's message");

        // The control: the root document through its port is heard.
        const back = app.events.length;
        app.run(`location.href = "${appURL}"`);
        await app.event((e) => e.type === "load" && e.kind === "main",
          { from: back, what: "the root page" });
        app.run(listenToShell + post(openMessage(token())));
        const boxes = await program.boxesUntil(1);
        assert.equal(boxes.length, 1, "the root document's message asks for consent");
        await program.answer(boxes[0], "no");
      } finally {
        await endRun(run);
      }
    });
});
