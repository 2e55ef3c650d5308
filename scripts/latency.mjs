// The latency measurement (scripts/run.sh --latency): one impulse every ~0.5 s
// written into a PulseAudio pipe source, and its arrival stamped on three paths
// side by side, on the same impulses:
//   Tonewick   the Linux program against the stand-in application; stamped in the
//              page's block handler (the application's thInstrument block callback)
//   libpulse   a plain libpulse client (latency_probe read), stamped as data arrives
//   Chromium   a tab: getUserMedia (echo cancellation, noise suppression and gain
//              control off) into an AudioWorklet that detects the impulse; stamped
//              on the page's main thread as the worklet's message arrives
// The source is fed in pieces of each size of --pieces in turn (16 frames, as a
// source that delivers in small pieces; then 128, as a device's period): an
// idle phase for each, then beside scripts/cpu-hog.sh (every core busy) in the
// last size. For each phase and path the median, p95, p99 and maximum; each
// process's CPU from /proc/<pid>/stat; the wake-ups a second of each thread
// (its voluntary and involuntary context switches, /proc/<pid>/task/*/status);
// and how busy the machine was (/proc/stat). At the end one table side by side
// for the piece sizes: the CPU of Tonewick, its WebKit processes, the plain
// client and the Chromium tab, the ratios and the medians, each beside its
// goal, or "too loaded to judge" when the machine was more than half busy or
// the host took more than 10 % of it.
//
// One clock: the writer stamps CLOCK_REALTIME; the pages stamp
// performance.timeOrigin + performance.now(), which is the wall clock at the
// page's start plus the monotonic clock since (served cross-origin isolated, so
// the page's clock has microsecond resolution); the libpulse client stamps
// CLOCK_REALTIME. Over a run of minutes the wall clock and the monotonic clock do
// not part by more than microseconds unless the clock is stepped.
//
// The server runs its threads real time (as a desktop's sound server does through
// RealtimeKit), so its own scheduling is not what is measured; so does the
// writer, which stands for the device.
//
//   node scripts/latency.mjs [--seconds N] [--pieces 16,128] [--rtkit stand-in|system|none]
//                            [--smoke] [--perf] [--stack pulse|pipewire [--audio pulse|pipewire]]
// --stack pipewire: the same on a private PipeWire stack (pipewire, wireplumber,
// pipewire-pulse); the paths are Tonewick (as TONEWICK_AUDIO=--audio chooses; by
// default natively), the libpulse client through pipewire-pulse and a native
// pw_stream client at 128 frames (latency_probe pw-read), with each path's
// paired difference to the native client on the same impulses, the graph's
// period seen, the goals, and CPU for the servers too; the closing table then
// sets the program beside the native client in place of the Chromium tab.
// Environment: TONEWICK_LINUX_EXE, TONEWICK_XVFB_DISPLAY, TONEWICK_LATENCY_PROBE,
// TONEWICK_FAKE_RTKIT (as scripts/latency.sh sets them).
// --rtkit: the program's RealtimeKit: a stand-in that grants as the service does
// (the default when the machine has no system bus), the system's, or none.
// --pieces: the source's piece sizes in frames, one idle phase each (1 to 1024).
// --smoke: a short idle phase only; fails unless every path stamped impulses.
// --perf: also samples Tonewick and its web process with perf during each phase
// and prints where their time goes (threads, then the top functions).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { App } from "../tests/linux/lib/app.mjs";
import { Program, sleep } from "../tests/linux/lib/program.mjs";
import { RealtimeKit, lines } from "../tests/linux/lib/rtkit.mjs";

const { values } = parseArgs({
  options: {
    seconds: { type: "string", default: "60" },
    pieces: { type: "string", default: "16,128" },
    rtkit: { type: "string", default: existsSync("/run/dbus/system_bus_socket") ? "system" : "stand-in" },
    smoke: { type: "boolean", default: false },
    windows: { type: "boolean", default: false },
    perf: { type: "boolean", default: false },
    stack: { type: "string", default: "pulse" },
    audio: { type: "string" },
  },
});
// PipeWire: a private stack (pipewire, wireplumber, pipewire-pulse), the pipe
// source loaded through its Pulse server; the paths are Tonewick (natively, or
// as TONEWICK_AUDIO says), the libpulse client through pipewire-pulse and a native
// pw_stream client at 128 frames, against which the others are paired.
const pipewire = values.stack === "pipewire";
if (!["pulse", "pipewire"].includes(values.stack)) throw new Error("--stack: pulse or pipewire");
if (values.audio !== undefined && !pipewire) throw new Error("--audio needs --stack pipewire");
const windows = values.windows;
const seconds = Number(values.seconds);
if (!(seconds > 0)) throw new Error("--seconds needs a positive number");
const pieces = values.pieces.split(",").map(Number);
if (!pieces.length || pieces.length > 8 || !pieces.every((n) => Number.isInteger(n) && n >= 1 && n <= 1024))
  throw new Error("--pieces: up to 8 sizes of 1 to 1024 frames, comma-separated");
// The plain client asks for fragments of one block, as the program does.
const clientFragment = 128;
if (!["stand-in", "system", "none"].includes(values.rtkit)) throw new Error("--rtkit: stand-in, system or none");
const probe = process.env.TONEWICK_LATENCY_PROBE;
if (!probe || !(windows ? process.env.TONEWICK_EXE : process.env.TONEWICK_LINUX_EXE))
  throw new Error("run through scripts/latency.sh");

const ticksPerSecond = 100; // USER_HZ
function ticks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}
// A process and all its descendants.
function tree(root) {
  const parent = new Map();
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "utf8");
      parent.set(Number(e), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const out = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, pp] of parent) if (!out.has(p) && out.has(pp)) { out.add(p); grew = true; }
  }
  return [...out];
}

const work = mkdtempSync(path.join(os.tmpdir(), "tonewick-latency-"));
const cleanups = [];
const cleanup = async () => {
  for (const c of cleanups.reverse()) {
    try {
      await c();
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
};
process.on("SIGINT", () => cleanup().then(() => process.exit(130)));
process.on("SIGTERM", () => cleanup().then(() => process.exit(143)));

// --- The sound server: the pipe source as the default source, a null sink ------
const pulseDir = path.join(work, "pulse");
mkdirSync(path.join(pulseDir, "home"), { recursive: true });
mkdirSync(path.join(pulseDir, "runtime"), { recursive: true, mode: 0o700 });
// The server makes the pipe itself.
const fifo = path.join(pulseDir, "impulses");
const pulseServer = `unix:${pulseDir}/native`;
const pulseEnv = { ...process.env, HOME: path.join(pulseDir, "home"), XDG_RUNTIME_DIR: path.join(pulseDir, "runtime"),
                   XDG_CONFIG_HOME: path.join(pulseDir, "home"), PULSE_SERVER: pulseServer };
writeFileSync(path.join(pulseDir, "server.pa"), [
  `load-module module-native-protocol-unix auth-anonymous=1 socket=${pulseDir}/native`,
  `load-module module-pipe-source source_name=impulses file=${fifo} format=float32le rate=48000 channels=1`,
  "load-module module-null-sink sink_name=out rate=48000 channels=2 format=float32le",
  "set-default-source impulses",
  "set-default-sink out",
  "",
].join("\n"));

function pulseStart() {
  execFileSync("pulseaudio", ["-n", "-F", path.join(pulseDir, "server.pa"), "--system=no", "--daemonize=yes",
    "--exit-idle-time=-1", "--use-pid-file=no", "--high-priority=yes", "--realtime=yes",
    `--log-target=file:${pulseDir}/log`], { env: pulseEnv, stdio: "ignore" });
  for (let i = 0; ; i++) {
    try {
      execFileSync("pactl", ["info"], { env: pulseEnv, stdio: "ignore" });
      break;
    } catch {
      if (i > 100) throw new Error(`PulseAudio did not start: ${readFileSync(`${pulseDir}/log`, "utf8")}`);
      execFileSync("sleep", ["0.1"]);
    }
  }
  cleanups.push(() => execFileSync("pactl", ["exit"], { env: pulseEnv, stdio: "ignore" }));
  // Ours, among the other servers the machine may run: the one started with our script.
  const pid = Number(execFileSync("pgrep", ["-n", "-f", `pulseaudio .*${pulseDir}/server.pa`]).toString().trim());
  return pid;
}

// The PipeWire stack instead: the same pipe source, loaded afresh for the run (a
// suspended pipe source fills its FIFO, so the writer starts after the clients).
const pwDir = path.join(work, "pipewire");
const pwRuntime = path.join(pwDir, "runtime");
const pwPulseServer = `unix:${pwRuntime}/pulse/native`;
const pwEnv = { ...process.env, XDG_RUNTIME_DIR: pwRuntime, PIPEWIRE_RUNTIME_DIR: pwRuntime,
                PULSE_SERVER: pwPulseServer, HOME: path.join(pwDir, "home") };
function pipewireStart() {
  execFileSync("sh", ["scripts/pipewire-start.sh", pwDir, "tones", "48000", "0"], { stdio: "ignore" });
  cleanups.push(() => execFileSync("sh", ["scripts/pipewire-stop.sh", pwDir], { stdio: "ignore" }));
  execFileSync("pactl", ["load-module", "module-pipe-source", "source_name=impulses", `file=${fifo}`,
    "format=float32le", "rate=48000", "channels=1"], { env: pwEnv, stdio: "ignore" });
  execFileSync("pactl", ["set-default-source", "impulses"], { env: pwEnv, stdio: "ignore" });
  const comm = (p) => { try { return readFileSync(`/proc/${p}/comm`, "utf8").trim(); } catch { return ""; } };
  const pids = readFileSync(path.join(pwDir, "pids"), "utf8").trim().split("\n").map(Number);
  const named = (name) => pids.filter((p) => comm(p) === name);
  return { pipewire: named("pipewire"), wireplumber: named("wireplumber"), pulse: named("pipewire-pulse") };
}
const server = () => (pipewire ? pwPulseServer : pulseServer);

// --- The impulses --------------------------------------------------------------
const impulses = []; // wall-clock microseconds of each impulse written
function startWriter() {
  // On PipeWire the pipe source reads one period (128 frames) per cycle: silence
  // is left out while the pipe holds that much, so no backlog builds before it.
  // Block-sized pieces while the readers start, as a device's periods: each
  // phase's size then starts on a block boundary of the program's stream.
  const keep = pipewire ? 128 : 0;
  const w = spawn(probe, ["write", fifo, String(24 * 3600), [128, ...pieces].join(","), String(keep)],
                  { stdio: ["ignore", "pipe", "pipe"] });
  lines(w.stdout, (l) => {
    const [kind, , , at] = l.split(" ");
    if (kind === "impulse") impulses.push(Number(at));
  });
  let err = "";
  w.stderr.on("data", (d) => (err += d));
  w.on("exit", (code) => { if (code) console.error(`writer ended: ${code} ${err}`); });
  cleanups.push(() => w.kill("SIGKILL"));
  return w;
}

// Arrivals per path, in wall-clock microseconds.
const nativeName = "native client";
const arrivals = pipewire ? { Tonewick: [], libpulse: [], [nativeName]: [] }
                          : { Tonewick: [], libpulse: [], Chromium: [] };
const quanta = new Map(); // the graph's period as the native client saw it: times seen

// The native pw_stream client at 128 frames (latency_probe pw-read).
function startNativeReader() {
  const r = spawn(probe, ["pw-read"], { env: pwEnv, stdio: ["ignore", "pipe", "pipe"] });
  lines(r.stdout, (l) => {
    const [kind, at] = l.split(" ");
    if (kind === "arrival") arrivals[nativeName].push(Number(at));
    if (kind === "quantum") quanta.set(Number(at), (quanta.get(Number(at)) ?? 0) + 1);
  });
  cleanups.push(() => r.kill("SIGTERM"));
  return r;
}

function startReader() {
  const r = spawn(probe, ["read", String(clientFragment)], { env: { ...process.env, PULSE_SERVER: server() },
                                    stdio: ["ignore", "pipe", "pipe"] });
  lines(r.stdout, (l) => {
    const [kind, at] = l.split(" ");
    if (kind === "arrival") arrivals.libpulse.push(Number(at));
  });
  cleanups.push(() => r.kill("SIGTERM"));
  return r;
}

// --- Tonewick ------------------------------------------------------------------
// The application's instrument flow, stamping each impulse in the block handler:
// its block's number and place, and the time. Also the numbering's gaps: packets
// dropped before the page.
const tonewickPage = `
  const L = window.__latency = { blocks: 0, last: -1, gaps: 0, lost: 0, quiet: true, hits: [] };
  thInstrument.open({
    ready() { return Promise.resolve(true); },
    block(buffer) {
      const t = performance.timeOrigin + performance.now();
      const v = new DataView(buffer);
      const seq = v.getUint32(0, true);
      if (L.last >= 0 && seq !== L.last + 1) { L.gaps++; L.lost += seq - L.last - 1; }
      L.last = seq;
      L.blocks++;
      for (let i = 0; i < 128; i++) {
        const loud = v.getInt16(4 + 2 * i, true) > 14000;
        if (loud && L.quiet) L.hits.push(Math.round(t * 1000));
        L.quiet = !loud;
      }
      return true;
    },
    closed(reason) { report({ type: "closed", reason }); },
  });
  setInterval(() => report({ type: "latency", hits: L.hits.splice(0), blocks: L.blocks, gaps: L.gaps,
                             lost: L.lost, isolated: window.crossOriginIsolated }), 1000);
  const dialog = document.querySelector("dialog");
  dialog.querySelector("select").value = "1";
  dialog.querySelector("form").requestSubmit();`;

const tonewickFigures = { blocks: 0, gaps: 0, lost: 0, isolated: null };
let tonewickOutput = () => "";
async function startTonewick(busAddress) {
  const app = await App.start({ isolated: true });
  cleanups.push(() => app.close());
  const env = { PULSE_SERVER: server() };
  if (values.audio !== undefined) env.TONEWICK_AUDIO = values.audio;
  if (busAddress !== undefined) env.DBUS_SYSTEM_BUS_ADDRESS = busAddress;
  const program = await Program.start(app, { env });
  tonewickOutput = () => program.output;
  let stopping = false;
  cleanups.push(() => { stopping = true; return program.stop(); });
  program.exited.then((e) => {
    if (!stopping) console.error(`Tonewick ended during the run: ${JSON.stringify(e)}\n${program.output.slice(-3000)}`);
  });
  await program.mainWindow();
  await app.event((e) => e.type === "load" && e.top, { what: "the first page", limit: 60000 });
  let seen = 0;
  const collect = () => {
    for (; seen < app.events.length; seen++) {
      const e = app.events[seen];
      if (e.type === "latency") {
        for (const h of e.hits) arrivals.Tonewick.push(h);
        Object.assign(tonewickFigures, { blocks: e.blocks, gaps: e.gaps, lost: e.lost, isolated: e.isolated });
      } else if (e.type === "closed") {
        console.error(`Tonewick's session closed: ${e.reason}`);
      }
    }
  };
  setInterval(collect, 200).unref();
  app.run(tonewickPage);
  const [box] = await program.boxesUntil(1);
  if (!box) throw new Error(`no consent box; output:\n${program.output}`);
  await program.answer(box, "yes");
  await app.until(() => tonewickFigures.blocks > 0, { what: "Tonewick's first block", limit: 60000 });
  return program;
}

// Tonewick.exe under Wine, through the development host (the stand-in browser
// control bridged to Chromium): the same page code in the host's page (not cross-
// origin isolated there: its clock steps by 0.1 ms), the consent box answered Yes.
async function startTonewickExe() {
  const { startHost } = await import("../devhost/lib/host.mjs");
  process.env.PULSE_SERVER = pulseServer; // Wine's PulseAudio driver
  const host = await startHost({ headless: true });
  cleanups.push(() => host.stop());
  const { page } = host;
  await page.waitForFunction(() => window.thInstrument && document.readyState === "complete", null,
                             { timeout: 60000 });
  await page.exposeFunction("report", (e) => {
    if (e.type === "latency") {
      for (const h of e.hits) arrivals.Tonewick.push(h);
      Object.assign(tonewickFigures, { blocks: e.blocks, gaps: e.gaps, lost: e.lost, isolated: e.isolated });
    } else if (e.type === "closed") {
      console.error(`Tonewick's session closed: ${e.reason}`);
    }
  });
  await page.evaluate(tonewickPage);
  await host.run.press(6); // Yes
  const until = Date.now() + 60000;
  while (tonewickFigures.blocks === 0) {
    if (Date.now() > until) throw new Error("no block from Tonewick.exe within 60 s");
    await sleep(200);
  }
  // The program's own process (Wine names it after the program), in our Wine
  // prefix: other runs on the machine may have theirs.
  const [exe] = wineProcesses((comm) => comm === "Tonewick.exe").sort((a, b) => ticks(b) - ticks(a));
  if (!exe) throw new Error("no process named Tonewick.exe in this Wine prefix");
  return { pid: exe };
}

// The processes of our Wine prefix whose name passes test.
function wineProcesses(test) {
  const mark = `WINEPREFIX=${process.env.WINEPREFIX}\0`;
  return readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number).filter((p) => {
    try {
      return test(readFileSync(`/proc/${p}/comm`, "utf8").trim()) &&
             readFileSync(`/proc/${p}/environ`, "utf8").includes(mark);
    } catch {
      return false;
    }
  });
}

// --- Chromium --------------------------------------------------------------------
const worklet = `
registerProcessor("detect", class extends AudioWorkletProcessor {
  constructor() { super(); this.quiet = true; }
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (ch) for (let i = 0; i < ch.length; i++) {
      const loud = ch[i] > 0.45;
      if (loud && this.quiet) this.port.postMessage(0);
      this.quiet = !loud;
    }
    return true;
  }
});`;
const tab = `<!doctype html><meta charset="utf-8"><title>latency</title><script>
window.__hits = [];
window.__start = (async () => {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: {
    echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 } });
  const ctx = new AudioContext({ latencyHint: "interactive", sampleRate: 48000 });
  await ctx.audioWorklet.addModule("/worklet.js");
  const node = new AudioWorkletNode(ctx, "detect");
  node.port.onmessage = () => window.__hits.push(Math.round((performance.timeOrigin + performance.now()) * 1000));
  ctx.createMediaStreamSource(stream).connect(node);
  node.connect(ctx.destination);
  await ctx.resume();
  return { isolated: crossOriginIsolated, rate: ctx.sampleRate, state: ctx.state,
           baseLatency: ctx.baseLatency, outputLatency: ctx.outputLatency };
})();
</script>`;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
}

async function startChromium() {
  const server = http.createServer((req, res) => {
    const headers = { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp",
                      "cross-origin-resource-policy": "same-origin", "cache-control": "no-store" };
    if (req.url === "/worklet.js") res.writeHead(200, { ...headers, "content-type": "text/javascript" }).end(worklet);
    else res.writeHead(200, { ...headers, "content-type": "text/html; charset=utf-8" }).end(tab);
  });
  await new Promise((f) => server.listen(0, "127.0.0.1", f));
  cleanups.push(() => server.close());
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--use-fake-ui-for-media-stream",
           "--autoplay-policy=no-user-gesture-required"],
    env: { ...process.env, PULSE_SERVER: pulseServer },
  });
  cleanups.push(() => browser.close());
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const info = await page.evaluate(() => window.__start);
  const poll = setInterval(async () => {
    try {
      for (const h of await page.evaluate(() => window.__hits.splice(0))) arrivals.Chromium.push(h);
    } catch {}
  }, 250);
  cleanups.push(() => clearInterval(poll));
  return { browser, info, page };
}

// --- The figures -------------------------------------------------------------------
// Each arrival belongs to the last impulse written before it (impulses are 0.5 s
// apart, far more than any path takes); a second arrival for one impulse is not
// counted.
// Each impulse's latency on a path, by the impulse's index.
function byImpulse(path, from, to) {
  const out = new Map();
  for (const a of arrivals[path]) {
    let i = impulses.length - 1;
    while (i >= 0 && impulses[i] > a) i--;
    if (i < 0 || impulses[i] < from || impulses[i] >= to || out.has(i)) continue;
    const ms = (a - impulses[i]) / 1000;
    if (ms > 450) continue;
    out.set(i, ms);
  }
  return out;
}
function latencies(path, from, to) {
  return [...byImpulse(path, from, to).values()].sort((x, y) => x - y);
}
// Goals on PipeWire, printed beside the figures.
const goalMedian = 3;
const goalPaired = 0.5;
const q = (s, p) => (s.length ? s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)] : NaN);
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : "-");

// Each group's ticks since `from` (a snapshot of every process's ticks; a process
// not in it started since, and all its ticks count).
function snapshot() {
  const out = new Map();
  for (const e of readdirSync("/proc")) if (/^\d+$/.test(e)) out.set(Number(e), ticks(Number(e)));
  return out;
}
function cpuSince(groups, from) {
  const out = {};
  for (const [name, pids] of Object.entries(groups))
    out[name] = pids().reduce((n, p) => n + Math.max(0, ticks(p) - (from.get(p) ?? 0)), 0);
  return out;
}

// Each thread's context switches (voluntary and not: each is a wake-up or a
// preemption), keyed by "pid/tid", with its name.
function switches(pids) {
  const out = new Map();
  for (const p of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${p}/task`);
    } catch {
      continue;
    }
    for (const t of tids) {
      try {
        const status = readFileSync(`/proc/${p}/task/${t}/status`, "utf8");
        const field = (k) => Number((status.match(new RegExp(`^${k}:\\s*(\\d+)`, "m")) || [0, 0])[1]);
        const name = (status.match(/^Name:\s*(.*)$/m) || [0, "?"])[1];
        // The main thread apart: other threads often bear the process's name too.
        out.set(`${p}/${t}`, { name: String(p) === t ? `${name} (main)` : name,
                               n: field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches") });
      } catch {}
    }
  }
  return out;
}
// Per thread name, the wake-ups a second between two readings (threads that
// started since count from 0), busiest first.
function wakeRates(before, after, elapsed) {
  const byName = new Map();
  for (const [k, { name, n }] of after) {
    const d = n - (before.get(k)?.n ?? 0);
    byName.set(name, (byName.get(name) ?? 0) + d / elapsed);
  }
  return [...byName].sort((x, y) => y[1] - x[1]);
}
// The machine's CPU time, all cores: busy and stolen, from /proc/stat.
function machine() {
  const f = readFileSync("/proc/stat", "utf8").split("\n")[0].trim().split(/\s+/).slice(1).map(Number);
  const [user, nice, system, idle, iowait, irq, softirq, steal] = f;
  return { total: user + nice + system + idle + iowait + irq + softirq + steal, idle: idle + iowait, steal };
}

// perf's sample of one process for `length` seconds: its threads' shares and its
// top functions, as lines to print.
function perfSample(name, pid, length) {
  const file = path.join(work, `perf-${pid}.data`);
  const recorder = spawn("perf", ["record", "-q", "-F", "999", "-g", "-o", file, "-p", String(pid), "--", "sleep", String(length)],
                         { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  recorder.stderr.on("data", (d) => (err += d));
  return new Promise((resolve) => recorder.on("exit", (code) => {
    if (code !== 0) return resolve([`perf of ${name} (${pid}) failed: ${err.trim().split("\n").pop()}`]);
    const report = (sort, limit) => execFileSync("perf", ["report", "-i", file, "--no-children", "--sort", sort, "--stdio", "-g", "none"],
                                                 { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
      .split("\n").filter((l) => /^\s+[0-9.]+%/.test(l)).slice(0, limit).map((l) => `  ${l.trim().replace(/\s+/g, " ")}`);
    // Every sample is 1/999 s of one core's time.
    const samples = execFileSync("perf", ["script", "-i", file, "-F", "tid"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], maxBuffer: 1 << 28 })
      .split("\n").filter((l) => l.trim()).length;
    resolve([`perf, ${name} (pid ${pid}), ${length} s at 999 Hz: ${samples} samples, ` +
             `${((100 * samples) / (999 * length)).toFixed(1)} % of a core; threads:`, ...report("pid,comm", 4),
             "  top functions:", ...report("dso,sym", 12)]);
  }));
}

async function phase(name, length, groups, sampled = [], threads = {}) {
  const from = Date.now() * 1000;
  const cpu0 = snapshot();
  const machine0 = machine();
  const switches0 = Object.fromEntries(Object.entries(threads).map(([k, pids]) => [k, switches(pids())]));
  const dropped0 = { ...tonewickFigures };
  const t0 = process.hrtime.bigint();
  const perfLength = Math.max(1, Math.min(10, Math.floor(length / 2)));
  const samples = values.perf ? sleep(1000).then(() => Promise.all(sampled.map(([n, p]) => perfSample(n, p(), perfLength)))) : null;
  await sleep(length * 1000);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu1 = cpuSince(groups, cpu0);
  const machine1 = machine();
  const wakes = Object.fromEntries(Object.entries(threads).map(([k, pids]) =>
    [k, wakeRates(switches0[k], switches(pids()), elapsed)]));
  const to = Date.now() * 1000;
  await sleep(2000); // the last arrivals (the pages report each second)
  const load = os.loadavg().map((x) => x.toFixed(2)).join(" ");
  const written = impulses.filter((t) => t >= from && t < to).length;
  console.log(`\n${name}: ${elapsed.toFixed(1)} s, ${written} impulses, load average ${load}`);
  console.log("path            stamped   median     p95     p99     max   (ms, impulse written to arrival)");
  const total = machine1.total - machine0.total;
  const busy = total > 0 ? (total - (machine1.idle - machine0.idle)) / total : 0;
  const steal = total > 0 ? (machine1.steal - machine0.steal) / total : 0;
  const result = { name, written, load, paths: {}, medians: {}, p95: {}, busy, steal, cpu: {}, wakes };
  for (const p of Object.keys(arrivals)) {
    const s = latencies(p, from, to);
    result.paths[p] = s.length;
    result.medians[p] = q(s, 0.5);
    result.p95[p] = q(s, 0.95);
    console.log(`${p.padEnd(14)} ${String(s.length).padStart(8)} ${f2(q(s, 0.5)).padStart(8)} ` +
                `${f2(q(s, 0.95)).padStart(7)} ${f2(q(s, 0.99)).padStart(7)} ${f2(s[s.length - 1]).padStart(7)}`);
  }
  if (pipewire) {
    // Paired on the same impulses: each path less the native client.
    const native = byImpulse(nativeName, from, to);
    console.log(`paired with the ${nativeName} (ms, path less native on the same impulse):`);
    for (const p of Object.keys(arrivals).filter((p) => p !== nativeName)) {
      const mine = byImpulse(p, from, to);
      const d = [...mine].filter(([i]) => native.has(i)).map(([i, ms]) => ms - native.get(i))
        .sort((x, y) => x - y);
      result.paired = result.paired ?? {};
      result.paired[p] = q(d, 0.5);
      console.log(`${p.padEnd(14)} ${String(d.length).padStart(8)} ${f2(q(d, 0.5)).padStart(8)} ` +
                  `${f2(q(d, 0.95)).padStart(7)} ${f2(q(d, 0.99)).padStart(7)}`);
    }
    const seen = [...quanta].map(([n, times]) => `${n} (${times}x)`).join(", ") || "none";
    result.quanta = [...quanta.keys()];
    console.log(`quantum seen by the ${nativeName}: ${seen}; Tonewick's own note: ` +
                `${/audio graph runs at[^\n]*/.exec(tonewickOutput())?.[0] ?? "none (128 frames)"}`);
    const median = q(latencies("Tonewick", from, to), 0.5);
    const paired = result.paired.Tonewick;
    console.log(`goal: Tonewick median <= ${goalMedian} ms: ${f2(median)} ms, ` +
                `${median <= goalMedian ? "met" : "NOT met"}; ` +
                `paired difference to the ${nativeName} <= ${goalPaired} ms: ${f2(paired)} ms, ` +
                `${Math.abs(paired) <= goalPaired ? "met" : "NOT met"}`);
  }
  const cpu = Object.entries(cpu1).map(([k, v]) =>
    `${k} ${((100 * v) / ticksPerSecond / elapsed).toFixed(1)} %`);
  console.log(`CPU (of one core): ${cpu.join(", ")}`);
  for (const [k, v] of Object.entries(cpu1)) result.cpu[k] = (100 * v) / ticksPerSecond / elapsed;
  console.log(`machine: ${(100 * busy).toFixed(1)} % busy, ${(100 * steal).toFixed(1)} % stolen by the host ` +
              `(${os.cpus().length} cores)`);
  for (const [k, rates] of Object.entries(wakes)) {
    const all = rates.reduce((n, [, r]) => n + r, 0);
    const shown = rates.filter(([, r]) => r >= 1).slice(0, 8).map(([t, r]) => `${t} ${r.toFixed(0)}`);
    console.log(`wake-ups a second, ${k}: ${all.toFixed(0)} in all; ${shown.join(", ") || "no thread at 1 or more"}`);
  }
  console.log(`Tonewick's page: ${tonewickFigures.blocks - dropped0.blocks} blocks, ` +
              `${tonewickFigures.gaps - dropped0.gaps} gaps, ${tonewickFigures.lost - dropped0.lost} packets dropped`);
  if (samples) for (const lines of await samples) console.log(lines.join("\n"));
  return result;
}

// The goals, per piece size: the program against the plain client, the program
// and its WebKit processes against the Chromium tab, and the median.
const goals = { 16: { client: 1.0, tab: 0.8 }, 128: { client: 2.0, tab: 0.9 } };
const loaded = (r) => r.busy > 0.5 || r.steal > 0.1;
function summary(results) {
  const rows = [];
  const cell = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : "-");
  const program = "Tonewick";
  const web = windows ? "wineserver" : "its WebKit processes";
  const client = "libpulse client";
  // The other peer: the Chromium tab on PulseAudio, the native client on PipeWire.
  const peer = pipewire ? nativeName : Object.keys(results[0][1].cpu).find((k) => k.startsWith("Chromium"));
  const head = ["", ...results.map(([n]) => `${n}-frame pieces`)];
  const judge = (r, x, goal, within = (v) => v <= goal) => {
    if (goal === undefined || !Number.isFinite(x)) return cell(x);
    if (loaded(r)) return `${cell(x)} (goal <= ${goal}; too loaded to judge)`;
    return `${cell(x)} (goal <= ${goal}: ${within(x) ? "met" : "missed"})`;
  };
  const row = (label, f) => rows.push([label, ...results.map(([n, r]) => f(r, n))]);
  rows.push(head);
  row("Tonewick program, % of a core", (r) => cell(r.cpu[program]));
  row(`${web}, %`, (r) => cell(r.cpu[web]));
  row(`plain ${client}${pipewire ? " (through pipewire-pulse)" : ""}, %`, (r) => cell(r.cpu[client]));
  row(pipewire ? "native pw_stream client, %" : "Chromium tab, %", (r) => cell(r.cpu[peer]));
  // The goals stand against a libpulse client of PulseAudio; through pipewire-pulse
  // most of that client's work is done in the server, so there the ratio has none.
  row(`program / ${client}`, (r, n) =>
    judge(r, r.cpu[program] / r.cpu[client], pipewire ? undefined : goals[n]?.client));
  if (pipewire) {
    row(`program / ${nativeName}`, (r) => cell(r.cpu[program] / r.cpu[peer]));
    for (const k of ["pipewire", "pipewire-pulse", "wireplumber"]) row(`${k}, %`, (r) => cell(r.cpu[k]));
  } else {
    row("(program + WebKit) / Chromium tab", (r, n) =>
      judge(r, (r.cpu[program] + r.cpu[web]) / r.cpu[peer], goals[n]?.tab));
  }
  row("median device->page, Tonewick, ms", (r) => judge(r, r.medians.Tonewick, goalMedian));
  row("p95 device->page, Tonewick, ms", (r) => cell(r.p95.Tonewick));
  if (pipewire) {
    row(`median, ${client} / ${nativeName}, ms`, (r) => `${cell(r.medians.libpulse)} / ${cell(r.medians[nativeName])}`);
    row(`paired Tonewick less ${nativeName}, ms`, (r) =>
      judge(r, r.paired?.Tonewick, goalPaired, (v) => Math.abs(v) <= goalPaired));
    row(`paired ${client} less ${nativeName}, ms`, (r) => cell(r.paired?.libpulse));
    row("quantum seen, frames", (r) => r.quanta?.join(", ") || "-");
  } else {
    row(`median, ${client} / Chromium tab, ms`, (r) => `${cell(r.medians.libpulse)} / ${cell(r.medians.Chromium)}`);
  }
  const wakeOf = (r, k) => r.wakes[k]?.reduce((n, [, x]) => n + x, 0);
  for (const k of Object.keys(results[0][1].wakes)) row(`wake-ups a second, ${k}`, (r) => cell(wakeOf(r, k), 0));
  row("machine busy / stolen, %", (r) => `${cell(100 * r.busy, 1)} / ${cell(100 * r.steal, 1)}`);
  row("load average (1, 5, 15 min)", (r) => r.load);
  const widths = head.map((_, i) => Math.max(...rows.map((x) => String(x[i]).length)));
  console.log(`\nside by side${pipewire ? " on PipeWire" : ""} (CPU in % of one core; the goals beside the figures):`);
  for (const x of rows) console.log(x.map((c, i) => String(c).padEnd(widths[i])).join("  ").trimEnd());
  if (results.some(([, r]) => loaded(r)))
    console.log("too loaded to judge: the machine was more than half busy, or the host took more than 10 % of it");
}

// --- The run -----------------------------------------------------------------------
let failed = false;
try {
  const stack = pipewire ? pipewireStart() : null;
  const pulsePid = pipewire ? 0 : pulseStart();
  // On PipeWire the writer starts after every client: a suspended pipe source
  // fills its FIFO, which would put a backlog before every path.
  let writer = pipewire ? null : startWriter();
  const reader = startReader();
  const nativeReader = pipewire ? startNativeReader() : null;
  let bus;
  if (!windows && values.rtkit === "stand-in") {
    const kit = await RealtimeKit.start("grant");
    cleanups.push(() => kit.stop());
    bus = kit.address;
  } else if (!windows && values.rtkit === "none") {
    bus = `unix:path=${work}/no-bus`;
  }
  const program = windows ? await startTonewickExe() : await startTonewick(bus);
  const { info } = pipewire ? { info: "not on PipeWire" } : await startChromium();
  if (pipewire) writer = startWriter();
  // Chromium's processes: this script's descendants named so.
  const comm = (p) => { try { return readFileSync(`/proc/${p}/comm`, "utf8").trim(); } catch { return ""; } };
  const chromiumTree = () => tree(process.pid).filter((p) => /^chrom/.test(comm(p)));
  const webkit = () => tree(program.pid).filter((p) => p !== program.pid);
  const webProcesses = () => webkit().filter((p) => /^WebKitWebProces/.test(comm(p)));
  const networkProcesses = () => webkit().filter((p) => /^WebKitNetwork/.test(comm(p)));
  const wineserver = () => wineProcesses((comm) => /^wineserver/.test(comm));
  const groups = {
    "Tonewick": () => [program.pid],
    ...(windows ? { wineserver } : { "its WebKit processes": webkit, "of them the web process": webProcesses, "the network process": networkProcesses }),
    "libpulse client": () => [reader.pid],
    ...(pipewire ? {
      [nativeName]: () => [nativeReader.pid],
      "pipewire": () => stack.pipewire,
      "pipewire-pulse": () => stack.pulse,
      "wireplumber": () => stack.wireplumber,
    } : {
      [windows ? "Chromium (the tab and the host's page)" : "Chromium (all processes)"]: chromiumTree,
      "PulseAudio": () => [pulsePid],
    }),
    "writer": () => [writer.pid],
  };
  if (pipewire) console.log(`PipeWire (${execFileSync("pipewire", ["--version"], { encoding: "utf8" }).match(/libpipewire ([0-9.]+)/)?.[1]}); ` +
                           `Tonewick's capture: ${values.audio ?? "chosen at run time"}`);
  console.log(`${windows ? "Tonewick.exe under Wine" : `RealtimeKit: ${values.rtkit}`}; Tonewick page isolated: ${tonewickFigures.isolated}; ` +
              `Chromium tab: ${JSON.stringify(info)}; ${os.cpus().length} cores`);
  await sleep(2000); // settled
  // The web process with the page: of the program's, the one that has used most.
  const busiestWeb = () => webProcesses().map((p) => [ticks(p), p]).sort((x, y) => y[0] - x[0])[0]?.[1] ?? program.pid;
  const sampled = windows ? [["Tonewick.exe", () => program.pid]] : [["Tonewick", () => program.pid], ["its web process", busiestWeb]];
  const threads = {
    "Tonewick": () => [program.pid],
    ...(windows ? {} : { "its web process": webProcesses }),
    "libpulse client": () => [reader.pid],
    ...(pipewire ? { [nativeName]: () => [nativeReader.pid], "pipewire": () => stack.pipewire,
                     "pipewire-pulse": () => stack.pulse } : { "Chromium": chromiumTree }),
  };
  const results = [];
  let idle;
  for (const n of values.smoke ? pieces.slice(0, 1) : pieces) {
    writer.kill("SIGUSR1");
    await sleep(3000); // the new size settled through the server
    idle = await phase(`idle, the source in ${n}-frame pieces`, seconds, groups, sampled, threads);
    results.push([n, idle]);
  }
  if (values.smoke) {
    const empty = Object.entries(idle.paths).filter(([, n]) => n === 0).map(([p]) => p);
    if (empty.length) throw new Error(`no impulse stamped by ${empty.join(", ")}`);
  } else {
    const owner = spawn("sleep", ["86400"], { stdio: "ignore" });
    cleanups.push(() => owner.kill());
    execFileSync("sh", ["scripts/cpu-hog.sh", String(owner.pid)], { stdio: "inherit" });
    await sleep(1000);
    await phase(`every core busy (scripts/cpu-hog.sh), ${pieces[pieces.length - 1]}-frame pieces`, seconds, groups,
                sampled, threads);
    owner.kill();
    summary(results);
  }
} catch (e) {
  console.error(String(e.stack || e));
  failed = true;
} finally {
  await cleanup();
}
process.exit(failed ? 1 : 0);
