// The program as a Wayland client of a headless mutter (on the session bus and
// runtime folder of a PipeWire stack of its own, 330 Hz on channel 1): its
// window, its consent box answered with key presses through mutter's remote
// desktop, a session that streams, and a second launch that has only a Wayland
// launcher's activation token: the link is handed over, the platform data the
// running program receives carries the token, and the running program
// presents its window with it (xdg_activation_v1.activate), as WAYLAND_DEBUG
// shows. No GTK or GLib warning of the program's own.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";
import { instrument, listenToShell, pageStats } from "./lib/flow.mjs";
import { Program, sleep, within } from "./lib/program.mjs";

const keysHelper = process.env.TONEWICK_REMOTE_KEYS;
const shotHelper = process.env.TONEWICK_SCREENCAST_SHOT;
const shots = process.env.TONEWICK_LINUX_SCREENSHOTS;
const id = "0123456789abcdef0123456789abcdef";
const token = "tonewick-test_activation-token:42";

async function until(check, what, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

// A PipeWire stack (its bus and runtime folder), and mutter on them.
let dir, runtime, bus, mutter, keys, keyLines = [], wayland, castEnv;
before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-wl-"));
  execFileSync("sh", ["scripts/pipewire-start.sh", dir, "tones", "48000", "330,880"],
    { stdio: "ignore" });
  runtime = path.join(dir, "runtime");
  bus = `unix:path=${runtime}/bus`;
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus,
    PIPEWIRE_RUNTIME_DIR: runtime, HOME: path.join(dir, "home"),
    XDG_CONFIG_HOME: path.join(dir, "config") };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mutter = spawn("mutter", ["--headless", "--wayland", "--no-x11", "--wayland-display=tw-wayland",
    "--virtual-monitor", "1280x800"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  mutter.stderr.on("data", (d) => (log += d));
  wayland = path.join(runtime, "tw-wayland");
  castEnv = env;
  await until(() => existsSync(wayland), `mutter's socket; its log:\n${log}`);
  // The remote-desktop session for the key presses, kept for the suite.
  keys = spawn(keysHelper, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  keys.stdout.setEncoding("utf8");
  keys.stdout.on("data", (d) => keyLines.push(...d.trim().split("\n")));
  await until(() => keyLines.length > 0, "the remote-desktop session");
  assert.equal(keyLines.shift(), "ready");
});

after(async () => {
  if (keys) keys.stdin.end();
  if (keys) await within(new Promise((r) => keys.on("exit", r)), 5000);
  if (mutter) mutter.kill("SIGTERM");
  if (mutter) await within(new Promise((r) => mutter.on("exit", r)), 5000);
  execFileSync("sh", ["scripts/pipewire-stop.sh", dir], { stdio: "ignore" });
  rmSync(dir, { recursive: true, force: true });
});

// The monitor as mutter's screen cast shows it, as a PNG at file.
function screenshot(file) {
  const raw = `${file}.ppm`;
  execFileSync(shotHelper, [raw], { env: castEnv, stdio: ["ignore", "ignore", "pipe"], timeout: 60000 });
  execFileSync("convert", [raw, file]);
  rmSync(raw);
}
// How many pixels of two screenshots differ.
function differing(a, b) {
  try {
    execFileSync("compare", ["-metric", "AE", a, b, "null:"], { stdio: ["ignore", "ignore", "pipe"] });
    return 0;
  } catch (e) {
    return Number(String(e.stderr).trim().split(/\s/)[0]);
  }
}

// A chord of keysyms ("ffe9+79"), pressed and released through mutter.
async function press(chord) {
  const from = keyLines.length;
  keys.stdin.write(`${chord}\n`);
  await until(() => keyLines.length > from, `the keys ${chord}`);
  assert.equal(keyLines[from], "ok");
}

// The program on mutter: no X display at all.
function waylandEnv(more = {}) {
  return { DISPLAY: "", WAYLAND_DISPLAY: wayland, GDK_BACKEND: "wayland",
    PULSE_SERVER: `unix:${runtime}/pulse/native`, PIPEWIRE_RUNTIME_DIR: runtime, ...more };
}

// The requests and events of the program's Wayland connections (WAYLAND_DEBUG).
const requests = (output, what) =>
  output.split("\n").filter((l) => l.includes(what));

// The warnings that are the program's: not those of WebKit's web process, nor
// the ones Wayland debugging itself prints.
const ownWarnings = (output) => output.split("\n").filter((l) =>
  /(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(CRITICAL|WARNING)/.test(l));

describe("wayland", { concurrency: 1 }, () => {
  test("window, consent by remote key presses, streaming, and a second launch's token",
    async () => {
      mkdirSync(shots, { recursive: true });
      const empty = path.join(shots, "wayland-empty.png");
      screenshot(empty);
      const app = await App.start();
      const program = await Program.start(app, { env: waylandEnv({ WAYLAND_DEBUG: "client" }) });
      try {
        await app.event((e) => e.type === "load" && e.top, { what: "the first page", limit: 60000 });
        // The main window is a toplevel of ours, configured by the compositor.
        await until(() => requests(program.output, 'xdg_toplevel@').some((l) =>
          l.includes('set_title("Tonewick")')), "the window's toplevel");
        await until(() => requests(program.output, "xdg_surface@").some((l) =>
          /xdg_surface@\d+\.configure\(/.test(l)), "the compositor's configure");

        // The consent box: another toplevel of the window, answered with Alt+Y.
        const before = requests(program.output, ".set_parent(").length;
        app.run(instrument(1));
        await until(() => requests(program.output, ".set_parent(").length > before,
          "the consent box");
        await sleep(1000);
        // The window with its box, through mutter's screen cast.
        const shown = path.join(shots, "linux-wayland-consent.png");
        screenshot(shown);
        const changed = differing(empty, shown);
        assert.ok(changed > 1280 * 800 * 0.2, `the window shows (${changed} pixels changed)`);
        let ready = null;
        for (let i = 0; i < 20 && !ready; i++) {
          await press("ffe9+79");  // Alt_L + y
          ready = await app.event((e) => e.type === "ready", { what: "ready", limit: 1500 })
            .catch(() => null);
        }
        assert.ok(ready, `the box was answered; output tail:\n${program.output.slice(-2000)}`);
        assert.deepEqual(ready.info, { channel: 1, rate: 48000, frames: 128 });
        await app.event((e) => e.type === "first-block", { what: "the first block" });
        await sleep(2000);
        const s = await pageStats(app);
        assert.ok(s.samples >= 48000, `a second of samples (${s.samples})`);
        const measured = s.crossings / 2;
        assert.ok(Math.abs(measured - 330) < 330 * 0.05, `${measured} Hz, not 330`);

        // The second launch: only the launcher's token, no startup id.
        app.run(listenToShell);
        await app.event((e) => e.type === "listening", { what: "the page's listener" });
        const monitor = spawn("dbus-monitor", ["--address", process.env.TONEWICK_DBUS_ADDRESS,
          "type='method_call',interface='org.gtk.Actions'"], { stdio: ["ignore", "pipe", "ignore"] });
        let monitored = "";
        monitor.stdout.on("data", (d) => (monitored += d));
        await sleep(500);
        const from = app.events.length;
        const activations = requests(program.output, "xdg_activation_v1@").length;
        const second = await Program.start(app, { args: [`tonewick://join/${id}`],
          home: program.home, env: waylandEnv({ XDG_ACTIVATION_TOKEN: token }) });
        const exit = await second.exit(30000);
        await second.stop();
        assert.deepEqual(exit, { code: 0, signal: null }, second.output);
        assert.deepEqual(ownWarnings(second.output), [], second.output);
        await app.event((e) => e.type === "shell" && e.data === `join::${id}`,
          { from, what: "the join text" });
        await until(() => monitored.includes(token), `the token on the bus:\n${monitored}`, 10000);
        monitor.kill();
        const around = monitored.slice(Math.max(0, monitored.indexOf(token) - 400),
          monitored.indexOf(token) + token.length);
        assert.match(around, /desktop-startup-id/, "the token as the startup id");
        const activate = await until(() => requests(program.output, "xdg_activation_v1@")
          .slice(activations).find((l) => l.includes(".activate(")), "xdg_activation_v1.activate");
        assert.ok(activate.includes(`"${token}"`), activate);
        console.log(`the running program: ${activate.trim()}`);
        assert.deepEqual(ownWarnings(program.output), [], "GTK or GLib complained");
      } finally {
        await program.stop();
        await app.close();
      }
    });
});
