// Five minutes of streaming through the whole development host, headless, and the
// figures: blocks received against blocks captured, gaps by cause and length, how
// late blocks reach the page against a line fitted to arrival time over sequence
// number, and the CPU of the program, of Chromium and of the host itself.
//
//   scripts/run.sh --measure [--seconds N]   (default 300)
import { readFileSync, readdirSync } from "node:fs";
import os from "node:os";
import { parseArgs } from "node:util";
import { fitLine, lateness, quantile } from "./lib/analysis.mjs";
import { Flow } from "./lib/flow.mjs";
import { startHost } from "./lib/host.mjs";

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

const sum = (pids) => pids.reduce((n, p) => n + cpuTicks(p), 0);

const host = await startHost({ headless: true, timeout: (seconds + 120) * 1000 });
const flow = new Flow(host.run.standin);
const { page } = host;
try {
  await page.waitForFunction(() => window.devhost && document.readyState === "complete", null, {
    timeout: 60000,
  });
  await page.click("#connect");
  // The shell's device list replaces the picker within 1 s when it comes.
  await page.waitForSelector("dialog select[name=device]", { timeout: 1500 }).catch(() => {});
  await page.selectOption("dialog select[name=channel]", "2");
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
  const before = { program: sum(program), chromium: sum(chromium), node: process.cpuUsage() };
  console.log(`Streaming for ${seconds} s ...`);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = (Date.now() - started) / 1000;
  const cpu = {
    program: ((sum(program) - before.program) / ticksPerSecond / elapsed) * 100,
    chromium: ((sum(chromiumTree()) - before.chromium) / ticksPerSecond / elapsed) * 100,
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
  const batches = flow.batches
    .map((b) => [b.seqs.at(-1), arrivedAt.get(b.seqs.at(-1))])
    .filter(([, t]) => t !== undefined);
  // Leave out the first second: the stream settles.
  const settled = batches.filter(([, t]) => t - batches[0][1] > 1000);
  const late = lateness(settled);
  // Wine's reader also loses audio without a gap in the numbers, which bends the line;
  // lines fitted to each 10 s and each 1 s separate that from the delivery's jitter.
  const segmented = (span) => {
    const pooled = [];
    for (let from = 0; from < settled.length; ) {
      const t0 = settled[from][1];
      let to = from;
      while (to < settled.length && settled[to][1] - t0 < span) to++;
      if (to - from >= 20) {
        const part = settled.slice(from, to);
        const { a, b } = fitLine(part.map(([x]) => x), part.map(([, t]) => t));
        const r = part.map(([x, t]) => t - (a + b * x));
        const floor = Math.min(...r);
        for (const v of r) pooled.push(v - floor);
      }
      from = to;
    }
    return pooled.sort((p, q) => p - q);
  };
  const byCause = {};
  for (const g of live.gaps) {
    const why = flow.explain(g) ?? "unexplained";
    const c = (byCause[why] ??= { gaps: 0, missing: 0, longest: 0 });
    c.gaps++;
    c.missing += g.missing;
    c.longest = Math.max(c.longest, g.missing);
  }
  const captured = live.lastSeq + 1;
  const f = (x, d = 1) => x.toFixed(d);
  console.log(`Run: ${f(elapsed, 0)} s of streaming, headless; processes: program ${program.length}, Chromium ${chromium.length}`);
  console.log(`Blocks: received ${live.blocks} of ${captured} numbered (${f((100 * live.blocks) / captured, 2)} %); out of order ${live.disorder}`);
  console.log(`Device rate seen: ${f(late.framesPerSecond, 0)} frames/s (${f(late.msPerBlock, 4)} ms per block)`);
  console.log(`Gaps: ${live.gaps.length}, ${captured - live.blocks} blocks missing`);
  for (const [why, c] of Object.entries(byCause)) {
    console.log(`  ${why}: ${c.gaps} gaps, ${c.missing} blocks, longest ${c.longest} blocks (${f((c.longest * 128) / 48, 1)} ms)`);
  }
  console.log(`pcm messages: ${flow.batches.length} sent, ${batches.length} reached the page; most unacknowledged ${flow.maxPending}`);
  console.log(`Lateness above one line fitted to the whole run: median ${f(late.median, 2)} ms, p99 ${f(late.p99, 2)} ms, max ${f(late.max, 2)} ms`);
  for (const span of [10000, 1000]) {
    const pooled = segmented(span);
    console.log(`Lateness above lines fitted to each ${span / 1000} s: median ${f(quantile(pooled, 0.5), 2)} ms, p99 ${f(quantile(pooled, 0.99), 2)} ms`);
  }
  console.log(`Load average at the end: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores`);
  console.log(`CPU (one core = 100 %): program ${f(cpu.program)} %, Chromium ${f(cpu.chromium)} %, host (Node) ${f(cpu.node)} %`);
} finally {
  await host.stop();
}
