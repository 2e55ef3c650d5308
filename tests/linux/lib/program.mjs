// Starts the real Linux program against the stand-in application on the test's
// X display and PulseAudio server, finds its windows and answers its boxes with
// key presses (xdotool), and reads its processor time.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const exe = process.env.TONEWICK_LINUX_EXE;
export const display = process.env.TONEWICK_XVFB_DISPLAY;

export const sleep = (ms) => new Promise((f) => setTimeout(f, ms));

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

export class Program {
  // app: the stand-in (App); args: the command line; env: more variables;
  // program: the executable (the build's by default).
  // home: a home folder another run made (the same profile); by default one of
  // its own. The session bus is the suites' private one (TONEWICK_DBUS_ADDRESS),
  // or none that answers: never one started on demand for the display.
  static async start(app, { args = [], env = {}, language = "en", home: shared, program = exe } = {}) {
    const home = shared ?? mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    const p = new Program();
    p.home = home;
    p.ownsHome = shared === undefined;
    p.output = "";
    p.child = spawn(program, args, {
      env: {
        PATH: process.env.PATH,
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        XDG_RUNTIME_DIR: home,
        DISPLAY: display,
        DBUS_SESSION_BUS_ADDRESS:
          process.env.TONEWICK_DBUS_ADDRESS || `unix:path=${path.join(home, "no-bus")}`,
        LANGUAGE: language,
        LANG: "C.UTF-8",
        PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER || "",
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
    return family(this.pid).filter((c) => /WebKitWebProces/.test(c.name));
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
    const timer = sleep(limit).then(() => null);
    const got = await Promise.race([this.exited, timer]);
    if (got === null) throw new Error(`the program did not exit; output:\n${this.output}`);
    // The web processes may keep the pipes open a little longer: a bounded wait.
    await Promise.race([this.drained, sleep(5000)]);
    return got;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      await Promise.race([this.exited, sleep(5000)]);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
      await this.exited;
    }
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }
}
