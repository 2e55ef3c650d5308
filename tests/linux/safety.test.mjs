// The ways the real program ends when something around it fails: the window
// closed by a signal while the consent box shows (the program under valgrind,
// its web process judged by what it logs), a navigation while it shows and a web
// process that crashes during a session (the program and its web processes
// under valgrind), and a
// sound server that stops answering (SIGSTOP) during a session, which the page
// hears as "device" and which never holds the process's end.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { endRun, instrument, listenToShell, openMessage, post, startRun, token }
  from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

// A PulseAudio server of the test's own (330 Hz on channel 1, 880 Hz on channel
// 2), since the test stops it; its process id for the signals.
function ownServer() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-pulse-"));
  execFileSync("sh", ["scripts/pulse-start.sh", dir, "48000", "330,880"], { stdio: "ignore" });
  const config = path.join(dir, "server.pa");
  let pid = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").includes(config)) {
        pid = Number(entry);
      }
    } catch (_) {}
  }
  assert.ok(pid > 0, `the test's PulseAudio server runs (${dir})`);
  return {
    address: `unix:${dir}/native`,
    pause: () => process.kill(pid, "SIGSTOP"),
    resume: () => process.kill(pid, "SIGCONT"),
    end() {
      try {
        process.kill(pid, "SIGCONT");
      } catch (_) {}
      try {
        execFileSync("sh", ["scripts/pulse-stop.sh", dir], { stdio: "ignore" });
      } catch (_) {}
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens a session through the page script on channel 1 and answers its box Yes.
async function consent(run) {
  run.app.run(instrument(1));
  const boxes = await run.program.boxesUntil(1);
  assert.equal(boxes.length, 1, "one consent box");
  await run.program.answer(boxes[0], "yes");
}

const deviceText = "Check the input device and reconnect.";
const valgrind = process.env.TONEWICK_VALGRIND || "valgrind";

// The program under valgrind, and with web true its web processes too (WebKit's
// network process runs as it is; the scripts' compiled code is checked as it
// changes), with freed memory of every process overwritten (MALLOC_PERTURB_), so
// that a pointer kept past its object's end shows as an invalid access or as a
// GLib CRITICAL or WARNING. A web process under valgrind is too slow to reach its
// page's end before the program's own end does: the teardown tests run it as it
// is, and judge it by what it logs. What is judged is invalid access: memcheck's
// tracking of undefined values and its leak search at the end, which only cost
// time here, are left out. One log per process, in the folder of log.
async function startChecked(log, { web = false } = {}) {
  const children = web
    ? ["--trace-children=yes",
       "--trace-children-skip=*NetworkProcess*,*GPUProcess*,*bwrap*,*xdg-dbus-proxy*",
       "--smc-check=all-non-file"]
    : [];
  return startRun({
    wrap: [valgrind, ...children, "--error-limit=no", "--undef-value-errors=no",
           "--leak-check=no", `--log-file=${log}.%p`],
    env: { MALLOC_PERTURB_: "165" },
    limit: 240000 });
}

async function judge(run, log, { web = false } = {}) {
  const folder = path.dirname(log);
  let reports = [];
  const ended = (command) => reports.some((r) =>
    new RegExp(`Command: \\S*${command}`).test(r) && /ERROR SUMMARY/.test(r));
  // A web process ends once it sees the program gone, under valgrind a while later.
  for (const until = Date.now() + 60000; ;) {
    reports = readdirSync(folder).map((f) => readFileSync(path.join(folder, f), "utf8"));
    if (!web || ended("WebKitWebProcess") || Date.now() > until) break;
    await sleep(250);
  }
  assert.ok(ended("/tonewick"), "valgrind saw the program to its end");
  if (web) assert.ok(ended("WebKitWebProcess"), "valgrind saw a web process to its end");
  const invalid = reports.flatMap((r) => r.split(/^==\d+== \n/m)).filter((error) =>
    /Invalid (read|write|free)|Mismatched free/.test(error) && /tonewick::/.test(error));
  assert.deepEqual(invalid, [], "no invalid access from the program's code");
  const complaints = run.program.output.split("\n").filter((l) =>
    /-(CRITICAL|WARNING) \*\*|^\*\* \(.*\): (CRITICAL|WARNING)/.test(l));
  assert.deepEqual(complaints, [], "no GLib CRITICAL or WARNING");
}

// Opens a session through the page script (which posts "stop" as its page goes)
// and waits for its consent box.
async function boxShows(run) {
  run.app.run(instrument(1));
  const boxes = await run.program.boxesUntil(1, 120000);
  assert.equal(boxes.length, 1, "the consent box shows");
  return boxes[0];
}

describe("safety", { concurrency: 2 }, () => {
  for (const signal of ["SIGTERM", "SIGINT"]) {
    test(`${signal} while the consent box shows: no invalid access, no GLib complaint`,
      async () => {
        const log = path.join(mkdtempSync(path.join(os.tmpdir(), "tonewick-vg-")), "valgrind.log");
        const run = await startChecked(log);
        try {
          // One session opened by a bare "open" as well: the box shows for the
          // page script's, and the other is refused, as one box shows at a time.
          run.app.run(listenToShell + post(openMessage(token())));
          await boxShows(run);
          run.program.child.kill(signal);
          assert.deepEqual(await run.program.exit(180000), { code: 0, signal: null });
          await judge(run, log);
        } finally {
          await endRun(run);
          rmSync(path.dirname(log), { recursive: true, force: true });
        }
      });
  }

  test("a navigation while the consent box shows: the session ends, nothing invalid", async () => {
    const log = path.join(mkdtempSync(path.join(os.tmpdir(), "tonewick-vg-")), "valgrind.log");
    const run = await startChecked(log, { web: true });
    try {
      const box = await boxShows(run);
      const before = run.app.events.length;
      run.app.run(`location.href = location.origin + "/check.html"`);
      await run.app.event((e) => e.type === "load" && e.top, { from: before, limit: 120000,
        what: "the next document" });
      // The box stays until answered; its session has ended: Yes starts nothing.
      await run.program.answer(box, "yes");
      assert.deepEqual(await run.program.close(180000), { code: 0, signal: null });
      await judge(run, log, { web: true });
    } finally {
      await endRun(run);
      rmSync(path.dirname(log), { recursive: true, force: true });
    }
  });

  test("a web-process crash during a session: the page comes back, nothing invalid", async () => {
    const log = path.join(mkdtempSync(path.join(os.tmpdir(), "tonewick-vg-")), "valgrind.log");
    const run = await startChecked(log, { web: true });
    try {
      const box = await boxShows(run);
      await run.program.answer(box, "yes");
      await run.app.event((e) => e.type === "first-block", { limit: 120000,
        what: "the first block" });
      const web = run.program.webProcesses();
      assert.ok(web.length >= 1, "a web process");
      const before = run.app.events.length;
      // SIGKILL: JavaScriptCore takes SIGSEGV for itself.
      for (const p of web) process.kill(p.pid, "SIGKILL");
      await run.app.event((e) => e.type === "load" && e.top, { from: before, limit: 120000,
        what: "the page loaded again" });
      // A session in the new page gets its box as any other.
      await run.program.answer(await boxShows(run), "no");
      await run.app.event((e) => e.type === "closed", { from: before, what: "the no" });
      assert.deepEqual(await run.program.close(180000), { code: 0, signal: null });
      await judge(run, log, { web: true });
    } finally {
      await endRun(run);
      rmSync(path.dirname(log), { recursive: true, force: true });
    }
  });

  test("a sound server that hangs during a live session ends it with device at once", async () => {
    const server = ownServer();
    const run = await startRun({ env: { PULSE_SERVER: server.address } });
    try {
      await consent(run);
      await run.app.event((e) => e.type === "first-block", { what: "the first block" });
      const stoppedAt = Date.now();
      server.pause();
      const closed = await run.app.event((e) => e.type === "closed", { what: "the end" });
      const after = closed.at - stoppedAt;
      console.log(`"device" ${after} ms after the server stopped answering`);
      assert.equal(closed.reason, deviceText);
      // The stall shows after about 1.26 s; waiting out libpulse's 5-s limit on
      // the stopping steps would put the end past 6.2 s.
      assert.ok(after < 5000, `the page heard "device" ${after} ms after the server hung`);
      server.resume();
      assert.deepEqual(await run.program.close(), { code: 0, signal: null });
    } finally {
      await endRun(run);
      server.end();
    }
  });

  // An "open" that names a device waits for a listing of the server's sources:
  // a server that has stopped answering ends it with "device" once the listing's
  // limit (5 s) has passed, without a box.
  test("a sound server that hangs while an open names a device ends it with device", async () => {
    const server = ownServer();
    const run = await startRun({ env: { PULSE_SERVER: server.address } });
    try {
      run.app.run(listenToShell);
      await run.app.event((e) => e.type === "listening", { what: "the listener" });
      server.pause();
      const t = token();
      const from = run.app.events.length;
      const openedAt = Date.now();
      run.app.run(post(JSON.stringify({ op: "open", token: t, locale: "en", channel: 1,
                                        device: "tw_anything" })));
      const closed = await run.app.event((e) => e.type === "shell" && e.data.startsWith(`closed:${t}:`),
        { from, what: "the end of the open", limit: 60000 });
      console.log(`"device" ${Date.now() - openedAt} ms after the open, the server hung`);
      assert.equal(closed.data, `closed:${t}:device`);
      assert.deepEqual(await run.program.boxes(), [], "no box");
      server.resume();
      assert.deepEqual(await run.program.close(), { code: 0, signal: null });
    } finally {
      await endRun(run);
      server.end();
    }
  });

  // The window goes while the server hangs: in a live session, and while the
  // session's opening waits on the server. The tasks get 3 s; a task still in a
  // libpulse call then (whose own limit is 5 s) is left behind by ending the
  // process at once. Asserted: status 0, and gone before libpulse's 5 s would
  // have let the task return (the 3-s bound plus 1.5 s for a loaded machine).
  for (const when of ["live", "opening"]) {
    test(`the window closed while the sound server hangs (${when}): gone within the bound`,
      async () => {
        const server = ownServer();
        const run = await startRun({ env: { PULSE_SERVER: server.address } });
        try {
          if (when === "live") {
            await consent(run);
            await run.app.event((e) => e.type === "first-block", { what: "the first block" });
            server.pause();
          } else {
            server.pause();
            await consent(run);
          }
          const closedAt = Date.now();
          run.program.child.kill("SIGTERM");
          const exit = await run.program.exit(30000);
          const took = Date.now() - closedAt;
          console.log(`${when}: the process was gone ${took} ms after its window's end`);
          assert.deepEqual(exit, { code: 0, signal: null });
          assert.ok(took < 4500, `gone ${took} ms after the window's end`);
        } finally {
          await endRun(run);
          server.end();
        }
      });
  }
});
