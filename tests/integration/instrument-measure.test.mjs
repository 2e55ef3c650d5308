// Measurements, printed, not judged against a limit:
// - the program's CPU use while idle with no session (the UI thread must block in
//   its message loop, not poll);
// - over a minute of streaming, how late each "pcm" message reaches the browser
//   control, against a straight line fitted to arrival time over the sequence
//   number of the batch's last packet. The test source's clock is not the wall
//   clock (Wine delivers somewhat fewer than 48,000 frames a second), so the line's
//   slope is fitted, not assumed; lateness is measured above the line's lowest point.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { decodeBatch, freshToken, isPost, openApplication, sleep } from "./instrument-flow.mjs";

const streamSeconds = Number(process.env.TONEWICK_MEASURE_SECONDS || 60);
const idleSeconds = 10;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

// User and system CPU time of a process so far, in seconds.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime, stime
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// Least squares t = a + b n over points { n, t }: the slope b, and how far each
// point lies above the line's lowest point, in the points' order.
function fitLine(points) {
  const mn = points.reduce((s, p) => s + p.n, 0) / points.length;
  const mt = points.reduce((s, p) => s + p.t, 0) / points.length;
  let sxy = 0;
  let sxx = 0;
  for (const p of points) {
    sxy += (p.n - mn) * (p.t - mt);
    sxx += (p.n - mn) ** 2;
  }
  const slope = sxy / sxx;
  const residuals = points.map((p) => p.t - (mt + slope * (p.n - mn)));
  const lowest = Math.min(...residuals);
  return { slope, above: residuals.map((r) => r - lowest) };
}

test("idle CPU with no session, and lateness of pcm messages over a minute of streaming", { timeout: 240000 }, async () => {
  // The launcher ends a program after its timeout; this one runs well past the default.
  const page = await openApplication({ timeout: 200000 });
  try {
    assert.ok(page.pid, "the program's process");
    await sleep(1000); // let start-up settle
    const before = cpuSeconds(page.pid);
    await sleep(idleSeconds * 1000);
    const idle = (cpuSeconds(page.pid) - before) / idleSeconds;
    console.log(`# idle CPU with no session: ${(idle * 100).toFixed(2)} % of one core over ${idleSeconds} s`);

    const token = freshToken();
    const from = page.mark();
    await page.consented(token);
    page.acknowledging(token);
    await page.start(token);
    const began = Date.now();
    const streamingFrom = cpuSeconds(page.pid);
    await sleep(streamSeconds * 1000);
    const streaming = cpuSeconds(page.pid);
    await page.stop(token);
    const elapsed = (Date.now() - began) / 1000;

    const points = [];
    let packets = 0;
    let lastSeq = 0;
    for (const e of page.standin.events.slice(from)) {
      if (!isPost(e, "pcm", token)) continue;
      const batch = decodeBatch(e.args.text.slice(`pcm:${token}:`.length));
      packets += batch.length;
      lastSeq = batch.at(-1).seq;
      points.push({ n: lastSeq, t: e.t / 1000 }); // ms on the stand-in's clock
    }
    // How many came is a figure (printed below); the fit needs a few hundred.
    assert.ok(points.length >= 200, `${points.length} pcm messages in ${elapsed.toFixed(0)} s`);

    const count = points.length;
    const { slope: b, above } = fitLine(points);
    const lateness = [...above].sort((x, y) => x - y);
    const median = quantile(lateness, 0.5);
    const p99 = quantile(lateness, 0.99);
    const framesPerSecond = (128 * 1000) / b;
    console.log(
      `# streaming ${elapsed.toFixed(1)} s: ${count} pcm messages, ${packets} packets of ${lastSeq + 1} numbered ` +
        `(${(100 * (1 - packets / (lastSeq + 1))).toFixed(1)} % dropped); fitted ${b.toFixed(4)} ms per packet ` +
        `(${framesPerSecond.toFixed(0)} frames/s)`,
    );
    console.log(
      `# lateness above the fitted line's lowest point: median ${median.toFixed(2)} ms, ` +
        `p99 ${p99.toFixed(2)} ms, max ${lateness.at(-1).toFixed(2)} ms`,
    );
    console.log(
      `# CPU while streaming: ${((100 * (streaming - streamingFrom)) / elapsed).toFixed(1)} % of one core`,
    );
    // The same within windows of one second each (a line of their own), which
    // leaves out the slow wander of Wine's delivery rate over the minute.
    const windowed = [];
    const t0 = points[0].t;
    const groups = new Map();
    for (const p of points) {
      const k = Math.floor((p.t - t0) / 1000);
      if (!groups.has(k)) groups.set(k, []);
      groups.get(k).push(p);
    }
    for (const g of groups.values()) if (g.length >= 10) windowed.push(...fitLine(g).above);
    windowed.sort((x, y) => x - y);
    const drift = [];
    for (let i = 0; i <= 10; i++) {
      const k = Math.min(count - 1, Math.floor((i * (count - 1)) / 10));
      drift.push(above[k].toFixed(0));
    }
    console.log(`# the minute's residual above the lowest point at each tenth of the run (ms): ${drift.join(" ")}`);
    console.log(
      `# lateness within one-second windows: median ${quantile(windowed, 0.5).toFixed(2)} ms, ` +
        `p99 ${quantile(windowed, 0.99).toFixed(2)} ms`,
    );
    assert.ok(median <= p99);
  } finally {
    await page.run.stop();
  }
});
