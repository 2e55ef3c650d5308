// A browser that cannot stay dead, on Linux: each time the web process is killed
// the page is loaded again, three times within a minute; the fourth shows the
// stopped page ("Tonehall stopped unexpectedly") and loads nothing by itself,
// until its "Try again" (Return: the button has the focus) brings the page back.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { appURL } from "./lib/app.mjs";
import { endRun, startRun } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const run = promisify(execFile);
const shots = process.env.TONEWICK_SHOTS_DIR || path.join(os.tmpdir(), "tonewick-recovery-shots");
const minute = 60000;
// The button's blue, plain and focused (it takes the focus).
const buttonColours = ["#3B5BDB", "#2F4AC0"];

async function showsButton(program, window, file) {
  await program.screenshot(file, window);
  const { stdout } = await run("convert", [file, "-format", "%c", "histogram:info:-"], {
    maxBuffer: 64 << 20,
  });
  return buttonColours.some((c) => stdout.toUpperCase().includes(c));
}

const mainLoads = (app, from = 0) =>
  app.events.slice(from).filter((e) => e.type === "load" && e.kind === "main");

function killWebProcesses(program) {
  const web = program.webProcesses();
  assert.ok(web.length >= 1, "a web process");
  // SIGKILL: JavaScriptCore takes SIGSEGV for itself.
  for (const p of web) process.kill(p.pid, "SIGKILL");
}

describe("recovery from a killed web process", { concurrency: 1 }, () => {
  test("three kills reload the page; the fourth within the minute shows the stopped page", async () => {
    const r = await startRun();
    const { app, program } = r;
    try {
      const window = await program.mainWindow();
      const kills = [];
      // The program counts the recoveries of the last minute by its own clock: a
      // kill is not made within two seconds of an earlier one's minute ending, so
      // that both clocks agree on which ones count however slow the machine.
      const counted = (at) => kills.filter((k) => at - k < minute).length;
      for (;;) {
        while (kills.some((k) => Math.abs(Date.now() - k - minute) < 2000)) await sleep(500);
        const now = Date.now();
        const stopping = counted(now) >= 3;
        const before = app.events.length;
        killWebProcesses(program);
        if (stopping) break;
        kills.push(now);
        const load = await app.event((e) => e.type === "load" && e.kind === "main",
                                     { from: before, what: `the page after kill ${kills.length}`, limit: 60000 });
        assert.equal(load.href, appURL);
        assert.equal((await program.windows()).length, 1, "one window");
      }
      assert.ok(kills.length >= 3, "three recoveries before the stopped page");
      const stoppedAt = app.events.length;

      mkdirSync(shots, { recursive: true });
      const file = path.join(shots, "stopped-page.png");
      for (const end = Date.now() + 60000; !(await showsButton(program, window, file)); ) {
        assert.ok(Date.now() < end, `no stopped page in ${file}; output:\n${program.output}`);
        await sleep(500);
      }
      console.log(`stopped page: ${file}`);
      assert.deepEqual(mainLoads(app, stoppedAt), [], "nothing of the application loaded by itself");

      // Its "Try again": the page once more (a key lost before the focus came is
      // pressed again).
      let load = null;
      for (let i = 0; !load; i++) {
        assert.ok(i < 10, "Return brought the page back");
        await program.key(window, "Return");
        load = await app.event((e) => e.type === "load" && e.kind === "main",
                               { from: stoppedAt, what: "the page after Try again", limit: 6000 })
          .catch(() => null);
      }
      assert.equal(load.href, appURL);
      assert.equal((await program.close()).code, 0);
    } finally {
      await endRun(r);
    }
  });
});
