// scripts/run.sh's two headless runs of the Linux program, as the README gives
// them: the tour (scripts/run-linux.mjs tour) on this suite's display with the
// window manager of the headless runs and the demo devices, and a short
// --measure. The tour must list the demo devices, choose the interface, write
// its six screenshots cropped to the window and end with its figures; the
// measurement must end and print its figures.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

const root = path.resolve(import.meta.dirname, "../..");
const display = process.env.TONEWICK_XVFB_DISPLAY;
const work = mkdtempSync(path.join(os.tmpdir(), "tonewick-run-test-"));
const pulse = path.join(work, "pulse");
let wm = null;

const env = {
  ...process.env,
  DISPLAY: display,
  PULSE_SERVER: `unix:${pulse}/native`,
  TONEWICK_PULSE_SERVER: `unix:${pulse}/native`,
  TONEWICK_DEMO_DEVICE: "Tonewick Demo Interface",
  TONEWICK_LANG: "en-US",
};

// Runs a command to its end within limit ms; gives its status and output.
function run(args, limit) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { cwd: root, env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const timer = setTimeout(() => child.kill("SIGTERM"), limit);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

before(async () => {
  execFileSync("sh", [path.join(root, "scripts/pulse-demo.sh"), pulse], { stdio: "inherit" });
  wm = spawn("openbox", ["--sm-disable", "--config-file", path.join(root, "scripts/openbox.xml")],
             { env, stdio: "ignore" });
  const end = Date.now() + 30000;
  while (!/window id/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" })
           .stdout || "")) {
    assert.ok(Date.now() < end, "openbox did not start within 30 s");
    await new Promise((r) => setTimeout(r, 100));
  }
});

after(() => {
  if (wm) wm.kill();
  spawnSync("sh", [path.join(root, "scripts/pulse-stop.sh"), pulse]);
  rmSync(work, { recursive: true, force: true });
});

test("the tour lists the demo devices, chooses the interface and writes its cropped steps", async () => {
  const shots = path.join(work, "shots");
  const r = await run(["scripts/run-linux.mjs", "tour", shots, ""], 240000);
  assert.equal(r.code, 0, r.output);
  assert.match(r.output, /devices Tonewick Demo Microphone \(default\), Tonewick Demo Interface\)/, r.output);
  assert.match(r.output, /Tonewick Demo Interface channel 2 of 4 chosen/);
  assert.match(r.output, /Blocks received: [1-9]\d*, gaps: \d+/);
  for (const name of ["1-application", "2-picker", "3-consent", "4-live", "5-join", "6-joined"]) {
    const file = path.join(shots, `${name}.png`);
    assert.ok(existsSync(file), `${name}.png`);
    // The window with its frame: larger than the program's 1240 by 860 window,
    // smaller than the 1920 by 1200 screen.
    const [w, h] = execFileSync("identify", ["-format", "%w %h", file], { encoding: "utf8" }).split(" ")
      .map(Number);
    assert.ok(w > 1240 && w < 1920 && h > 860 && h < 1200, `${name}.png is ${w} by ${h}`);
  }
});

test("--measure streams, ends and prints its figures", async () => {
  const r = await run(["scripts/run-linux.mjs", "measure", "3"], 180000);
  assert.equal(r.code, 0, r.output);
  assert.match(r.output, /Blocks: received [1-9]\d* of \d+ numbered/, r.output);
  assert.match(r.output, /CPU \(one core = 100 %\): program/);
});
