// A bounded exit: the process ends soon after its window, even when the capture
// thread is stuck in a device call that never returns. The PulseAudio server
// behind Wine's Core Audio is stopped (SIGSTOP) during a live session, so Stop and
// the releases that follow wait on it for ever; then the window is closed. The
// suite has a server of its own, since it stops it.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { freshToken, openApplication, sleep } from "./instrument-flow.mjs";

const server = process.env.TONEWICK_PULSE_STUCK_SERVER;
const serverDir = process.env.TONEWICK_PULSE_STUCK_DIR;

// The pulseaudio process started with this fixture's script.
function serverPid() {
  const script = `${serverDir}/server.pa`;
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (args[0].endsWith("pulseaudio") && args.includes(script)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Waits until the Unix process has gone (or is a zombie); gives whether it did.
async function gone(pid, timeout) {
  const until = Date.now() + timeout;
  for (;;) {
    let state = null;
    try {
      state = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.[0];
    } catch {
      // no such process
    }
    if (state === null || state === "Z" || !existsSync(`/proc/${pid}`)) return true;
    if (Date.now() > until) return false;
    await sleep(20);
  }
}

test("the process ends within seconds of its window while capture is stuck in the device", async () => {
  if (!server || !serverDir) throw new Error("no PulseAudio fixture: run through ctest");
  const pulse = serverPid();
  assert.ok(pulse, `the fixture's server runs (${serverDir})`);
  const page = await openApplication({ server });
  let stopped = false;
  try {
    assert.ok(page.pid, "the program's Unix process is known");
    const token = freshToken();
    await page.consented(token);
    const acking = page.acknowledging(token);
    const from = page.mark();
    await page.start(token);
    await page.waitPcm(token, 10, { from });
    acking();

    process.kill(pulse, "SIGSTOP");
    stopped = true;
    // Long enough for the capture thread to be waiting on the server.
    await sleep(500);
    const closing = Date.now();
    await page.standin.command("close");
    // Generous: the program's own limit is 3 s, well within 5 s; the rest is for a
    // loaded machine and Wine's own end of a process.
    const ended = await gone(page.pid, 30000);
    const took = (Date.now() - closing) / 1000;
    console.log(
      ended
        ? `the process was gone ${took.toFixed(2)} s after the window was closed`
        : `the process still ran ${took.toFixed(2)} s after the window was closed`,
    );
    assert.ok(ended, `the process still runs ${took.toFixed(1)} s after the window was closed`);
    assert.equal((await page.run.exit()).status, 0, "it ends with status 0");
  } finally {
    if (stopped) process.kill(pulse, "SIGCONT");
    await page.run.stop();
  }
});
