// The processor profile of a stream, where perf works here: each process's
// share of a core (perf stat's task-clock) and the top entries of a sampled
// profile (perf record of the user-space clock, by library and symbol). A
// measurement only: nothing here decides a test.
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const event = "cpu-clock:u";

// Whether perf may sample this user's processes here.
export function perfWorks() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-perf-"));
  try {
    execFileSync("perf", ["record", "-q", "-m", "16", "-e", event, "-o", path.join(dir, "probe"),
      "true"],
      { stdio: "ignore" });
    return true;
  } catch (_) {
    return false;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Per cent of one core each group of processes used over seconds, from perf stat.
async function share(pids, seconds) {
  const { stderr } = await run("perf", ["stat", "-x,", "-e", "task-clock", "-p", pids.join(","),
    "--", "sleep", String(seconds)]);
  const line = stderr.split("\n").find((l) => l.includes("task-clock"));
  const msec = line ? Number(line.split(",")[0]) : NaN;
  return +((100 * msec) / (seconds * 1000)).toFixed(1);
}

// The top entries (share of samples, library, symbol) of pids over seconds.
async function top(pids, seconds, dir, name, count) {
  const data = path.join(dir, `${name}.data`);
  // A small buffer: the locked-memory allowance is shared by every perf of this user.
  try {
    await run("perf", ["record", "-q", "-m", "16", "-e", event, "-g", "-o", data, "-p",
      pids.join(","), "--", "sleep", String(seconds)]);
  } catch (e) {
    return [`(perf record failed: ${String(e.stderr || e.message).trim().split("\n")[0]})`];
  }
  const { stdout } = await run("perf", ["report", "-i", data, "--stdio", "-g", "none",
    "--no-children", "--sort", "dso,symbol", "--percent-limit", "0.5"],
    { maxBuffer: 64 << 20 });
  return stdout.split("\n").filter((l) => /^\s+\d+\.\d+%/.test(l)).slice(0, count)
    .map((l) => l.trim().replace(/\s+/g, " "));
}

// The program's and WebKit's processes, one after the other over seconds each:
// { program: { percent, top }, webkit: { percent, top } }.
export async function profileStream(program, seconds = 10, count = 12) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-perf-"));
  try {
    const groups = { program: [program.pid],
                     webkit: program.webProcesses().map((p) => p.pid) };
    const out = {};
    for (const [name, pids] of Object.entries(groups)) {
      if (pids.length === 0) continue;
      out[name] = { percent: await share(pids, seconds),
                    top: await top(pids, seconds, dir, name, count) };
    }
    return out;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
