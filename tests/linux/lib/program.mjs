// Starts the real Linux program against the stand-in application on the test's
// X display and PulseAudio server, finds its windows and answers its boxes with
// key presses (xdotool), and reads its processor time.
import { execFile, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const exe = process.env.TONEWICK_LINUX_EXE;
export const display = process.env.TONEWICK_XVFB_DISPLAY;

export const sleep = (ms) => new Promise((f) => setTimeout(f, ms));

// What promise gives, or null once ms have passed. The timer is cleared as soon
// as the promise settles: a long limit left running would keep the suite's
// process alive for the rest of it after its last test.
export function within(promise, ms) {
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The display's keyboard: answers wait here for the one before them.
let keyboard = Promise.resolve();

async function xdotool(...args) {
  try {
    const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
    return stdout.trim();
  } catch (e) {
    if (e.code === 1) return ""; // nothing found
    throw e;
  }
}

// Processor time of one process in clock ticks (user + system), or 0 once gone.
function ticks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch (_) {
    return 0;
  }
}

// The program's process and its descendants (WebKit's web and network processes).
function family(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(entry), name });
    } catch (_) {}
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(pid);
  return out;
}

// Makes the user's default browser in home a recorder: each launch appends its
// address as one line to home/launches, and its file mode mask (octal) to
// home/launch-masks.
function recordingBrowser(home) {
  const bin = path.join(home, "bin");
  const apps = path.join(home, "data", "applications");
  const config = path.join(home, ".config");
  for (const d of [bin, apps, config]) mkdirSync(d, { recursive: true });
  const script = path.join(bin, "browser");
  writeFileSync(script, `#!/bin/sh\numask >> "${path.join(home, "launch-masks")}"\n` +
                        `printf '%s\\n' "$1" >> "${path.join(home, "launches")}"\n`);
  chmodSync(script, 0o755);
  writeFileSync(path.join(apps, "recorder.desktop"), [
    "[Desktop Entry]", "Type=Application", "Name=Recorder", `Exec=${script} %u`,
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;", ""].join("\n"));
  writeFileSync(path.join(config, "mimeapps.list"), [
    "[Default Applications]", "x-scheme-handler/http=recorder.desktop",
    "x-scheme-handler/https=recorder.desktop", "text/html=recorder.desktop", ""].join("\n"));
}

// A PipeWire stack of the tests serves its Pulse socket at
// unix:RUNTIME/pulse/native: the native clients' PIPEWIRE_RUNTIME_DIR is RUNTIME.
// Nothing for a PulseAudio server, whose folder holds no PipeWire socket.
export function pipewireFor(pulseServer) {
  const m = /^unix:(.*)\/pulse\/native$/.exec(pulseServer || "");
  if (!m || !existsSync(path.join(m[1], "pipewire-0"))) return {};
  return { PIPEWIRE_RUNTIME_DIR: m[1] };
}

export class Program {
  // app: the stand-in (App); args: the command line; env: more variables; home:
  // a home folder to use again (the same profile; kept when the program stops);
  // wrap: a command the program runs under (e.g. valgrind and its options);
  // browser: a recording default browser (launches()); program: the executable
  // (the build's by default). The session bus is the suites' private one
  // (TONEWICK_DBUS_ADDRESS), or none that answers: never one started on demand
  // for the display.
  static async start(app, { args = [], env = {}, language = "en", home = null, wrap = [],
                            browser = false, program = exe } = {}) {
    const p = new Program();
    p.keepHome = home !== null;
    p.home = home ?? mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    if (browser) recordingBrowser(p.home);
    p.output = "";
    const command = [...wrap, program, ...args];
    p.child = spawn(command[0], command.slice(1), {
      env: {
        PATH: process.env.PATH,
        HOME: p.home,
        XDG_DATA_HOME: path.join(p.home, "data"),
        XDG_CACHE_HOME: path.join(p.home, "cache"),
        XDG_RUNTIME_DIR: p.home,
        DISPLAY: display,
        DBUS_SESSION_BUS_ADDRESS:
          process.env.TONEWICK_DBUS_ADDRESS || `unix:path=${path.join(p.home, "no-bus")}`,
        LANGUAGE: language,
        LANG: "C.UTF-8",
        PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER || "",
        // On the PipeWire stacks of the tests (scripts/pipewire-start.sh) the Pulse
        // socket lies in the stack's runtime folder, where its native socket is too.
        ...pipewireFor(env.PULSE_SERVER ?? process.env.TONEWICK_PULSE_SERVER),
        TONEWICK_TEST_PROXY: app ? app.proxyURL : "",
        TONEWICK_TEST_CERTIFICATE: app ? app.tls.certFile : "",
        // No GPU under Xvfb: WebKit's software path.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        WEBKIT_DISABLE_DMABUF_RENDERER: "1",
        LIBGL_ALWAYS_SOFTWARE: "1",
        NO_AT_BRIDGE: "1",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    p.child.stdout.on("data", (d) => (p.output += d));
    p.child.stderr.on("data", (d) => (p.output += d));
    p.exited = new Promise((resolve) =>
      p.child.on("exit", (code, signal) => resolve({ code, signal })));
    // The exit can be reported before the last of the output has been read.
    const ended = (stream) => new Promise((resolve) => stream.on("end", resolve));
    p.drained = Promise.all([ended(p.child.stdout), ended(p.child.stderr)]);
    return p;
  }

  get pid() {
    return this.child.pid;
  }

  // The addresses the recording browser was started with, in order.
  launches() {
    const file = path.join(this.home, "launches");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
  }

  // The file mode mask of each start of the recording browser, in order.
  launchMasks() {
    const file = path.join(this.home, "launch-masks");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean)
      .map((m) => parseInt(m, 8)) : [];
  }

  // A click of the first mouse button at (x, y) of the main window. Like a key
  // press it takes the display's focus: one at a time, in the keyboard's turn.
  click(x, y) {
    const turn = keyboard.then(async () => {
      await xdotool("windowactivate", "--sync", this.main);
      await xdotool("mousemove", "--window", this.main, String(x), String(y));
      await xdotool("click", "1");
    });
    keyboard = turn.catch(() => {});
    return turn;
  }

  // The program's visible top-level windows named "Tonewick" (the main window
  // and any box), as xdotool ids.
  async windows() {
    const found = await xdotool("search", "--all", "--onlyvisible", "--pid", String(this.pid), "--name",
                                "^Tonewick$");
    return found ? found.split("\n") : [];
  }

  // Waits for the main window, then remembers it.
  async mainWindow(limit = 60000) {
    const end = Date.now() + limit;
    for (;;) {
      const w = await this.windows();
      if (w.length > 0) return (this.main = w[0]);
      if (Date.now() > end) throw new Error(`no window; output:\n${this.output}`);
      await sleep(200);
    }
  }

  // The boxes: visible windows of the program other than the main window.
  async boxes() {
    return (await this.windows()).filter((w) => w !== this.main);
  }

  async boxesUntil(count, limit = 30000) {
    const end = Date.now() + limit;
    for (;;) {
      const b = await this.boxes();
      if (b.length === count || Date.now() > end) return b;
      await sleep(150);
    }
  }

  // Answers the box with a key press: "yes" (its mnemonic), "no" or "enter" (the
  // default button).
  // A key pressed before the box has taken the focus on a busy machine is lost:
  // the press is repeated until the box has gone, within a generous limit. The
  // keyboard is the display's, shared by every program the suites run at once,
  // so one answer at a time: focus, key and the box's going are not interleaved.
  answer(box, answer) {
    const turn = keyboard.then(() => this.press(box, answer));
    keyboard = turn.catch(() => {});
    return turn;
  }

  async press(box, answer) {
    const keys = { yes: "alt+y", no: "alt+n", enter: "Return" };
    const end = Date.now() + 30000;
    for (let tries = 1; ; ++tries) {
      await xdotool("windowfocus", "--sync", box);
      await xdotool("key", "--clearmodifiers", keys[answer]);
      const gone = Date.now() + 3000;
      while (Date.now() < gone) {
        if (!(await this.windows()).includes(box)) return;
        await sleep(150);
      }
      if (Date.now() > end) {
        throw new Error(`the box ${box} did not take "${answer}" after ${tries} presses; ` +
                        `windows: ${(await this.windows()).join(", ")}`);
      }
    }
  }

  // Processor seconds of the program itself and of its WebKit processes.
  cpu() {
    const hz = 100;
    const own = ticks(this.pid) / hz;
    let web = 0;
    for (const c of family(this.pid)) web += ticks(c.pid) / hz;
    return { program: own, webkit: web };
  }

  // WebKit's web content processes.
  webProcesses() {
    // Under valgrind a process has the tool's name; its command line still names it.
    const command = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8");
      } catch (_) {
        return "";
      }
    };
    return family(this.pid).filter((c) => /WebKitWebProces/.test(c.name) ||
      (/^memcheck/.test(c.name) && /\/WebKitWebProcess\0/.test(command(c.pid))));
  }

  // The whole display, or one window (an xdotool id).
  async screenshot(file, window = "root") {
    await run("import", ["-display", display, "-window", window, file]);
  }

  // Keys pressed in window (an xdotool id), as xdotool names them ("F5", "ctrl+r"),
  // one answer at a time on the shared keyboard, as answer() does.
  key(window, keys) {
    const turn = keyboard.then(async () => {
      await xdotool("windowfocus", "--sync", window);
      await xdotool("key", "--clearmodifiers", keys);
    });
    keyboard = turn.catch(() => {});
    return turn;
  }

  // Asks the program to close its window (SIGTERM) and waits for the exit.
  async close(limit = 30000) {
    this.child.kill("SIGTERM");
    return this.exit(limit);
  }

  async exit(limit = 30000) {
    const got = await within(this.exited, limit);
    if (got === null) throw new Error(`the program did not exit; output:\n${this.output}`);
    // The web processes may keep the pipes open a little longer: a bounded wait.
    await within(this.drained, 5000);
    return got;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      await within(this.exited, 5000);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
      await this.exited;
    }
    // WebKit's processes outlive the program by a moment and may still write into
    // the profile: wait for the output pipes they hold (bounded), and let the
    // removal try again while files appear under it.
    await within(this.drained, 5000);
    if (!this.keepHome) {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  }
}
