// Starts Tonewick.exe under Wine in a folder of its own and drives what it shows:
// the stand-in browser control beside it (or another loader, or none), the icon
// file, arguments, environment, its message boxes and its exit status.
//
// Paths come from the environment ctest gives: TONEWICK_EXE, TONEWICK_STANDIN_DLL,
// TONEWICK_NOENTRY_DLL, TONEWICK_BOXES, TONEWICK_LAUNCH, TONEWICK_WINE (the build
// tree's Wine runner) and TONEWICK_XVFB_DISPLAY.
import { spawn } from "node:child_process";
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
export function runWine(program, args, { lang, timeout = defaultWait } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(paths.wine, [program, ...args], {
      env: wineEnvironment({ lang }),
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeout);
    child.on("error", reject);
    child.on("close", (status) => {
      clearTimeout(timer);
      resolve({ status, out, err });
    });
  });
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
//   set: { NAME: value } for the program's environment ("" gives an empty variable)
//   unset: [NAME] removed from it
//   lang: "en", "ko", "ja" or a Unix locale
//   setup: stand-in commands sent before its "start" (failures of early calls)
//   env: more Unix environment for Wine (PULSE_SERVER, say)
//   timeout: the program is ended after this many ms (status 124)
export async function start(options = {}) {
  const {
    loader = "standin",
    icon,
    args = [],
    set = { LOCALAPPDATA: "D:\\Local" },
    unset = [],
    lang = "en",
    setup = [],
    env = {},
    timeout = 60000,
  } = options;
  const dir = await mkdtemp(path.join(os.tmpdir(), "tonewick-run-"));
  const exe = path.join(dir, "Tonewick.exe");
  await copyFile(paths.exe, exe);
  if (loader === "standin") await copyFile(paths.standin, path.join(dir, "WebView2Loader.dll"));
  if (loader === "noentry") await copyFile(paths.noEntry, path.join(dir, "WebView2Loader.dll"));
  if (icon !== undefined) await writeFile(path.join(dir, "tonewick-icon.png"), icon);

  const standin = loader === "standin" ? await StandIn.listen({ setup }) : null;
  const launchArgs = [];
  for (const [name, value] of Object.entries(set)) launchArgs.push("--set", `${name}=${value}`);
  for (const name of unset) launchArgs.push("--unset", name);
  launchArgs.push("--timeout", String(timeout), "--", windowsPath(exe), ...args);
  const child = spawn(paths.wine, [paths.launch, ...launchArgs], {
    env: wineEnvironment({
      lang,
      extra: { ...env, ...(standin ? { TONEWICK_STANDIN_PORT: String(standin.port) } : {}) },
    }),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  let onPid, onExit;
  const pid = new Promise((resolve) => (onPid = resolve));
  const exit = new Promise((resolve) => (onExit = resolve));
  lines(child.stdout, (msg) => {
    if ("pid" in msg) onPid(msg.pid);
    if ("exit" in msg) onExit({ status: msg.exit, timedOut: msg.timedOut });
    if ("error" in msg) {
      onPid(null);
      onExit({ status: null, error: msg });
    }
  });
  child.on("close", (code) => {
    onPid(null);
    onExit({ status: null, launchStatus: code, stderr });
  });
  return new Run({ dir, standin, child, pid, exit, lang });
}

export class Run {
  constructor({ dir, standin, child, pid, exit, lang }) {
    Object.assign(this, { dir, standin, child, pid, lang });
    this.exited = exit;
  }

  // Resolves with { status, timedOut } once the program has ended.
  async exit({ timeout = defaultWait } = {}) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the program did not exit in time")), timeout);
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  async boxHelper(mode, extra) {
    const pid = await this.pid;
    if (!pid) throw new Error("the program did not start");
    const r = await runWine(paths.boxes, [mode, "--pid", String(pid), ...extra], {
      lang: this.lang,
    });
    return r.out
      .split("\n")
      .filter((l) => l.trim())
      .map((l) => JSON.parse(l));
  }

  // The program's open message boxes, waiting up to `wait` ms for the first.
  async boxes({ wait = 0 } = {}) {
    const [list] = await this.boxHelper("list", ["--wait", String(wait)]);
    return list;
  }

  // Presses a button (1 OK, 6 Yes, 7 No) on the given box (its handle) or the
  // first, waiting for one.
  async press(button, { wait = defaultWait, box: which } = {}) {
    const extra = ["--button", String(button), "--wait", String(wait)];
    if (which) extra.push("--box", which);
    const [box] = await this.boxHelper("press", extra);
    if (box.error) throw new Error(`no message box to press ${button} on`);
    return box;
  }

  // Every box the program opens until it exits, each answered with `button`.
  async watchBoxes(button) {
    const seen = await this.boxHelper("watch", ["--button", String(button)]);
    return seen.filter((b) => !b.exited);
  }

  // Ends the run: closes the link (the stand-in then ends the program), ends a
  // program still running without one, waits for it and removes the folder.
  async stop() {
    this.standin?.close();
    try {
      await this.exit({ timeout: this.standin ? 10000 : 1000 });
    } catch {
      const pid = await this.pid;
      if (pid) await runWine(paths.boxes, ["end", "--pid", String(pid)]).catch(() => {});
      await this.exit({ timeout: 10000 }).catch(() => this.child.kill("SIGKILL"));
    }
    await rm(this.dir, { recursive: true, force: true });
  }
}
