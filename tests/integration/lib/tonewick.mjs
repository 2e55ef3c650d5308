// Starts Tonewick.exe under Wine in a folder of its own and drives what it shows:
// the stand-in browser control beside it (or another loader, or none), the icon
// file, arguments, environment, its message boxes and its exit status.
//
// Paths come from the environment ctest gives: TONEWICK_EXE, TONEWICK_STANDIN_DLL,
// TONEWICK_NOENTRY_DLL, TONEWICK_BOXES, TONEWICK_LAUNCH, TONEWICK_WINE (the build
// tree's Wine runner) and TONEWICK_XVFB_DISPLAY.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { mkdtemp, copyFile, writeFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { StandIn, defaultWait } from "./standin.mjs";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the integration tests through ctest`);
  return v;
}

export const paths = {
  get exe() {
    return required("TONEWICK_EXE");
  },
  get standin() {
    return required("TONEWICK_STANDIN_DLL");
  },
  get noEntry() {
    return required("TONEWICK_NOENTRY_DLL");
  },
  get boxes() {
    return required("TONEWICK_BOXES");
  },
  get launch() {
    return required("TONEWICK_LAUNCH");
  },
  get wine() {
    return required("TONEWICK_WINE");
  },
  get display() {
    return required("TONEWICK_XVFB_DISPLAY");
  },
};

// Wine maps the Unix root to drive Z:.
export function windowsPath(unixPath) {
  return "Z:" + path.resolve(unixPath).replaceAll("/", "\\");
}

// The Unix locale for a Wine language; Wine's preferred UI language follows it.
export const locales = { en: "en_US.UTF-8", ko: "ko_KR.UTF-8", ja: "ja_JP.UTF-8" };

// The environment of a Wine program: the display, the locale, nothing that would
// override LANG.
function wineEnvironment({ lang = "en", extra = {} } = {}) {
  // Wine takes the language from LC_ALL where LANG alone names a locale that
  // glibc does not have installed, so both are set.
  const locale = locales[lang] ?? lang;
  const env = { ...process.env, DISPLAY: paths.display, LANG: locale, LC_ALL: locale, ...extra };
  delete env.LC_MESSAGES;
  delete env.LANGUAGE;
  return env;
}

// Runs a Wine console program to its end; resolves with its status and output.
// A program still running after `timeout` ms is killed (status null, killed true).
export function runWine(program, args, { lang, timeout = defaultWait } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(paths.wine, [program, ...args], {
      env: wineEnvironment({ lang }),
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    let killed = false;
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => {
      killed = true;
      child.kill("SIGKILL");
    }, timeout);
    child.on("error", reject);
    child.on("close", (status) => {
      clearTimeout(timer);
      resolve({ status, out, err, killed });
    });
  });
}

// Starts a Wine console program that runs beside the test: its JSON lines as
// they come (lines), a promise of the first line that matches (line), and one of
// its end (done: { status, out }).
export function spawnWine(program, args, { lang } = {}) {
  const child = spawn(paths.wine, [program, ...args], {
    env: wineEnvironment({ lang }),
    stdio: ["ignore", "pipe", "pipe"],
  });
  const found = [];
  const waiting = new Set();
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  lines(child.stdout, (msg) => {
    found.push(msg);
    for (const w of [...waiting]) w();
  });
  const done = new Promise((resolve) => child.on("close", (status) => {
    resolve({ status, out });
    for (const w of [...waiting]) w();
  }));
  let ended = false;
  done.then(() => (ended = true));
  const line = (match, timeout = defaultWait) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no such line within ${timeout} ms: ${out}`)),
                             timeout);
    const check = () => {
      const hit = found.find(match);
      if (hit || ended) {
        waiting.delete(check);
        clearTimeout(timer);
        return hit ? resolve(hit) : reject(new Error(`${program} ended without it: ${out}`));
      }
    };
    waiting.add(check);
    check();
  });
  return { child, lines: found, line, done };
}

// How long the box helper may take beyond its own wait: Wine's start on a busy
// machine, and reading each box's icon from the screen (up to ten seconds).
const helperSlack = 90000;
// How often a helper that Wine lost (it printed nothing) is started again.
const helperAttempts = 3;

// The JSON lines of a helper's output, and whatever else it printed.
function jsonLines(text) {
  const found = [];
  const other = [];
  for (const l of text.split("\n").map((x) => x.trim()).filter(Boolean)) {
    try {
      found.push(JSON.parse(l));
    } catch {
      other.push(l);
    }
  }
  return { found, other };
}

// One attempt of a helper, told in a failure message.
function attemptText(r) {
  const tail = (t) => JSON.stringify(t.length > 400 ? "…" + t.slice(-400) : t);
  return `status ${r.status}${r.killed ? " (killed after its time)" : ""}, ` +
    `stdout ${tail(r.out)}, stderr ${tail(r.err)}`;
}

function lines(stream, onLine) {
  readline.createInterface({ input: stream }).on("line", (l) => {
    if (l.trim().startsWith("{") || l.trim().startsWith("[")) onLine(JSON.parse(l));
  });
}

// One run of the program. Options:
//   loader: "standin" (default), "noentry" or "none"
//   icon: bytes for "tonewick-icon.png", or none for no file
//   args: command-line arguments after the program's name
//   set: { NAME: value } for the program's environment ("" gives an empty variable);
//     by default LOCALAPPDATA is a folder of the run's own, so that the runs are
//     separate profiles (one program per profile) and run side by side
//   unset: [NAME] removed from it
//   lang: "en", "ko", "ja" or a Unix locale
//   setup: stand-in commands sent before its "start" (failures of early calls)
//   env: more Unix environment for Wine (PULSE_SERVER, say)
//   timeout: the program is ended after this many ms (status 124); long, so that a
//     test on a loaded machine is not cut short (stop() ends the program anyway)
//   beside: an earlier run whose program file (and folder) this one starts too, as
//     a later launch of the same installed program does; its folder stays that
//     run's (loader, icon: as that run has them)
export async function start(options = {}) {
  const {
    loader = "standin",
    icon,
    args = [],
    set,
    unset = [],
    lang = "en",
    setup = [],
    env = {},
    timeout = 280000,
    beside,
  } = options;
  const dir = beside ? beside.dir : await mkdtemp(path.join(os.tmpdir(), "tonewick-run-"));
  const environmentSet = set ?? { LOCALAPPDATA: `D:\\Local\\${path.basename(dir)}` };
  const exe = path.join(dir, "Tonewick.exe");
  if (!beside) {
    await copyFile(paths.exe, exe);
    if (loader === "standin") await copyFile(paths.standin, path.join(dir, "WebView2Loader.dll"));
    if (loader === "noentry") await copyFile(paths.noEntry, path.join(dir, "WebView2Loader.dll"));
    if (icon !== undefined) await writeFile(path.join(dir, "tonewick-icon.png"), icon);
  }

  const standin = loader === "standin" ? await StandIn.listen({ setup }) : null;
  const launchArgs = [];
  for (const [name, value] of Object.entries(environmentSet)) launchArgs.push("--set", `${name}=${value}`);
  for (const name of unset) launchArgs.push("--unset", name);
  launchArgs.push("--timeout", String(timeout), "--", windowsPath(exe), ...args);
  const environment = wineEnvironment({
    lang,
    extra: { ...env, ...(standin ? { TONEWICK_STANDIN_PORT: String(standin.port) } : {}) },
  });
  // The launcher is a Wine program too: one that Wine lost before it started the
  // program (it ended without a word) is started again.
  const tries = [];
  for (;;) {
    const launch = spawnLaunch(launchArgs, environment);
    const pid = await launch.pid;
    if (pid !== null || launch.error || tries.length + 1 >= helperAttempts) {
      if (pid === null) {
        const seen = await launch.exit;
        tries.push(JSON.stringify(seen));
        launch.failure = `the launcher did not start the program: ${tries.join("; ")}`;
      }
      return new Run({ dir, standin, lang, ownsDir: !beside, ...launch });
    }
    tries.push(JSON.stringify(await launch.exit));
  }
}

// launch.exe with its arguments: its child process, and promises of the program's
// pid (null when it did not start) and of how it ended.
function spawnLaunch(launchArgs, env) {
  const child = spawn(paths.wine, [paths.launch, ...launchArgs], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  let onPid, onExit;
  const launch = { child };
  launch.pid = new Promise((resolve) => (onPid = resolve));
  launch.exit = new Promise((resolve) => (onExit = resolve));
  lines(child.stdout, (msg) => {
    if ("pid" in msg) onPid(msg.pid);
    if ("exit" in msg) onExit({ status: msg.exit, timedOut: msg.timedOut });
    if ("error" in msg) {
      launch.error = msg;
      onPid(null);
      onExit({ status: null, error: msg });
    }
  });
  child.on("close", (code) => {
    onPid(null);
    onExit({ status: null, launchStatus: code, stderr });
  });
  return launch;
}

export class Run {
  constructor({ dir, standin, child, pid, exit, lang, failure, ownsDir = true }) {
    Object.assign(this, { dir, standin, child, pid, lang, failure, ownsDir });
    this.exited = exit;
    this.ended = null; // how the program ended, once it has
    exit.then((e) => (this.ended = e));
  }

  // Resolves with { status, timedOut } once the program has ended; a failure
  // lists the boxes it has open (unless `quiet`).
  async exit({ timeout = defaultWait, quiet = false } = {}) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(async () => {
        let open = "not looked at";
        if (!quiet) {
          try {
            open = JSON.stringify(await this.boxes());
          } catch (e) {
            open = `unknown (${e.message})`;
          }
        }
        reject(new Error(`the program did not exit within ${timeout} ms; its boxes: ${open}`));
      }, timeout);
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  // The Linux process that runs the program (Wine gives it the Windows path as its
  // command line); null when there is none.
  unixPid() {
    const exe = windowsPath(path.join(this.dir, "Tonewick.exe"));
    for (const entry of readdirSync("/proc")) {
      if (!/^[0-9]+$/.test(entry)) continue;
      try {
        if (readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0] === exe) return Number(entry);
      } catch {
        // gone meanwhile
      }
    }
    return null;
  }

  // Waits until no process runs the program any more; false if one still does
  // after `timeout` ms.
  async gone({ timeout = defaultWait } = {}) {
    for (const until = Date.now() + timeout; ; ) {
      if (this.unixPid() === null) return true;
      if (Date.now() > until) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // The program's state in words, for failure messages.
  state() {
    if (this.failure) return this.failure;
    return this.ended ? `the program has ended: ${JSON.stringify(this.ended)}` : "the program runs";
  }

  // Runs the box helper; gives its JSON lines. A helper that printed nothing was
  // lost by Wine (or killed after its time) and is started again; when every
  // attempt printed nothing, the error says what each one did.
  async boxHelper(mode, extra, { wait = 0 } = {}) {
    const pid = await this.pid;
    if (!pid) throw new Error(`the program did not start: ${this.state()}`);
    const tries = [];
    for (let i = 0; i < helperAttempts; i++) {
      const r = await runWine(paths.boxes, [mode, "--pid", String(pid), ...extra], {
        lang: this.lang,
        timeout: wait + helperSlack,
      });
      const { found, other } = jsonLines(r.out);
      if (found.length > 0) {
        if (other.length > 0) throw new Error(`the box helper printed more than JSON: ${attemptText(r)}`);
        return found;
      }
      tries.push(attemptText(r));
    }
    throw new Error(
      `the box helper (${mode}) printed nothing in ${helperAttempts} attempts: ` +
        `${tries.join("; ")}; ${this.state()}`,
    );
  }

  // The program's open message boxes, waiting up to `wait` ms for the first.
  async boxes({ wait = 0 } = {}) {
    const [list] = await this.boxHelper("list", ["--wait", String(wait)], { wait });
    if (!Array.isArray(list)) throw new Error(`the box helper listed ${JSON.stringify(list)}`);
    return list;
  }

  // Presses a button (1 OK, 6 Yes, 7 No) on the given box (its handle) or the
  // first, waiting for one.
  async press(button, { wait = defaultWait, box: which } = {}) {
    const extra = ["--button", String(button), "--wait", String(wait)];
    if (which) extra.push("--box", which);
    const [box] = await this.boxHelper("press", extra, { wait });
    if (box.error) {
      const open = this.ended ? "none, the program has ended" : JSON.stringify(await this.boxes());
      throw new Error(
        `no message box${which ? ` ${which}` : ""} to press ${button} on within ${wait} ms ` +
          `(the helper said ${JSON.stringify(box)}); boxes open now: ${open}; ${this.state()}`,
      );
    }
    return box;
  }

  // Every box the program opens until it exits, each answered with `button`. The
  // helper watches for as long as the program runs.
  async watchBoxes(button, { timeout = 600000 } = {}) {
    for (let attempt = 1; ; attempt++) {
      const seen = await this.boxHelper("watch", ["--button", String(button)], { wait: timeout });
      const errors = seen.filter((b) => b.error);
      if (errors.length === 0) return seen.filter((b) => !b.exited);
      if (seen.length > 1 || errors[0].error !== "no such process")
        throw new Error(`the box helper failed: ${JSON.stringify(seen)}; ${this.state()}`);
      // The helper could not open the program. Either it had ended before the
      // helper looked (then it showed no box that nobody answered, and none was
      // answered but by this helper), or Wine failed the helper: then again.
      const ended = await Promise.race([
        this.exited.then(() => true),
        new Promise((r) => setTimeout(() => r(false), 5000)),
      ]);
      if (ended) return [];
      if (attempt >= helperAttempts)
        throw new Error(`the box helper could not open the running program: ${JSON.stringify(seen)}`);
    }
  }

  // Ends the run: closes the link (the stand-in then ends the program), ends a
  // program still running without one, waits for it and removes the folder.
  async stop() {
    this.standin?.close();
    try {
      await this.exit({ timeout: this.standin ? 30000 : 1000, quiet: true });
    } catch {
      const pid = await this.pid;
      if (pid) await runWine(paths.boxes, ["end", "--pid", String(pid)]).catch(() => {});
      await this.exit({ timeout: 30000, quiet: true }).catch(() => this.child.kill("SIGKILL"));
    }
    if (this.ownsDir) await rm(this.dir, { recursive: true, force: true });
  }
}
