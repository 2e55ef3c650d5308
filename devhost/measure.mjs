// Five minutes of streaming through the whole development host, headless, and the
// figures: blocks received against blocks captured, gaps by cause and length, how
// late blocks reach the page against a line fitted to arrival time over sequence
// number, and the CPU of the program, of Chromium and of the host itself.
//
//   scripts/run.sh --measure [--seconds N]   (default 300)
import { readFileSync, readdirSync } from "node:fs";
import { parseArgs } from "node:util";
import { Flow } from "../tests/lib/gaps.mjs";
import { choose, startHost } from "./lib/host.mjs";
import { printStreamFigures } from "./lib/stream-figures.mjs";

const { values } = parseArgs({ options: { seconds: { type: "string", default: "300" } } });
const seconds = Number(values.seconds);
if (!(seconds > 0)) throw new Error("--seconds needs a positive number");

const ticksPerSecond = 100; // Linux's USER_HZ

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]); // utime + stime
  } catch {
    return 0;
  }
}

function processes() {
  const list = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const cmd = readFileSync(`/proc/${name}/cmdline`, "utf8").replaceAll("\0", " ");
      list.push({ pid: Number(name), ppid, cmd });
    } catch {
      // gone
    }
  }
  return list;
}

function tree(root, all) {
  const out = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!out.has(p.pid) && out.has(p.ppid)) {
        out.add(p.pid);
        grew = true;
      }
    }
  }
  return [...out];
}

// Processor ticks of each process, and those used since: a process that has ended
// since counts nothing (its ticks are gone with it) rather than a negative share.
const ticksOf = (pids) => new Map(pids.map((p) => [p, cpuTicks(p)]));
const usedSince = (before, pids) => {
  let n = 0;
  for (const [p, t] of ticksOf(pids)) if (t > 0) n += t - (before.get(p) ?? 0);
  return n;
};

const host = await startHost({ headless: true, timeout: (seconds + 120) * 1000 });
const flow = new Flow(host.run.standin);
const { page } = host;
try {
  await page.waitForFunction(() => window.devhost && document.readyState === "complete", null, {
    timeout: 60000,
  });
  await page.click("#connect");
  // The shell's device list replaces the picker within 1 s when it comes.
  await choose(page, process.env.TONEWICK_DEMO_DEVICE, 2);
  await page.click("dialog button[type=submit]");
  await host.run.press(6);
  await page.waitForFunction(() => window.devhost.blocks > 0, null, { timeout: 20000 });

  const all = processes();
  const program = all.filter((p) => /Tonewick\.exe/.test(p.cmd) && !/launch\.exe/.test(p.cmd)).map((p) => p.pid);
  const chromiumRoots = () =>
    processes().filter((p) => p.ppid === process.pid && /chrom/.test(p.cmd)).map((p) => p.pid);
  const chromiumTree = () => {
    const now = processes();
    return [...new Set(chromiumRoots().flatMap((r) => tree(r, now)))];
  };
  const chromium = chromiumTree();
  const started = Date.now();
  const before = { program: ticksOf(program), chromium: ticksOf(chromium), node: process.cpuUsage() };
  console.log(`Streaming for ${seconds} s ...`);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = (Date.now() - started) / 1000;
  const cpu = {
    program: (usedSince(before.program, program) / ticksPerSecond / elapsed) * 100,
    chromium: (usedSince(before.chromium, chromiumTree()) / ticksPerSecond / elapsed) * 100,
    node: (() => {
      const u = process.cpuUsage(before.node);
      return ((u.user + u.system) / 1e6 / elapsed) * 100;
    })(),
  };

  const live = await page.evaluate(() => ({
    blocks: window.devhost.blocks,
    lastSeq: window.devhost.lastSeq,
    gaps: window.devhost.gaps,
    disorder: window.devhost.disorder,
    arrivals: window.devhost.arrivals(),
  }));
  // One point per batch the page got: when its last block arrived, over its number.
  const arrivedAt = new Map(live.arrivals);
  const points = flow.batches
    .map((b) => [b.seqs.at(-1), arrivedAt.get(b.seqs.at(-1))])
    .filter(([, t]) => t !== undefined);
  printStreamFigures({
    elapsed,
    program: "program",
    browser: "Chromium",
    processes: { program: program.length, browser: chromium.length },
    live,
    points,
    explain: (g) => flow.explain(g),
    messages: `pcm messages: ${flow.batches.length} sent, ${points.length} reached the page; most unacknowledged ${flow.maxPending}`,
    cpu: { program: cpu.program, browser: cpu.chromium, node: cpu.node },
  });
} finally {
  await host.stop();
}
