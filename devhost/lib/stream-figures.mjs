// The figures of one measured stream, printed the same way for both programs
// (scripts/run.sh --measure, and --windows --measure): blocks received against
// blocks numbered, the device rate seen, gaps by cause and length, lateness above
// lines fitted to arrival time over sequence number, the load, and the CPU.
import { readFileSync } from "node:fs";
import os from "node:os";
import { fitLine, lateness, quantile } from "./analysis.mjs";

// Lateness pooled over lines fitted to each `span` ms of the points: a reader that
// loses audio without a gap in the numbers bends one line over the whole run;
// short lines separate that from the delivery's jitter.
function segmented(points, span) {
  const pooled = [];
  for (let from = 0; from < points.length; ) {
    const t0 = points[from][1];
    let to = from;
    while (to < points.length && points[to][1] - t0 < span) to++;
    if (to - from >= 20) {
      const part = points.slice(from, to);
      const { a, b } = fitLine(part.map(([x]) => x), part.map(([, t]) => t));
      const r = part.map(([x, t]) => t - (a + b * x));
      const floor = Math.min(...r);
      for (const v of r) pooled.push(v - floor);
    }
    from = to;
  }
  return pooled.sort((p, q) => p - q);
}

// One point per message the page got, [last number, arrival ms], when only the
// page's arrivals are known: the blocks of one message arrive in one turn of the
// page's loop, well under a tenth of a millisecond apart.
export function messageEnds(arrivals) {
  const ends = [];
  for (let i = 0; i < arrivals.length; i++) {
    const next = arrivals[i + 1];
    if (!next || next[1] - arrivals[i][1] > 0.1) ends.push(arrivals[i]);
  }
  return ends;
}

// run: { elapsed (s), program, browser (names), processes: { program, browser },
//   live: { blocks, lastSeq, gaps, disorder }, points: [[seq, ms]] one per
//   message, explain(gap) giving a cause or null (null: no record to judge by),
//   messages: the line on the program's messages, cpu: { program, browser, node } }
export function printStreamFigures(run) {
  const { live, points, cpu } = run;
  const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "–");
  // Leave out the first second: the stream settles.
  const settled = points.filter(([, t]) => t - points[0][1] > 1000);
  const late = lateness(settled);
  const byCause = {};
  for (const g of live.gaps) {
    const why = run.explain ? (run.explain(g) ?? "unexplained") : "not classified";
    const c = (byCause[why] ??= { gaps: 0, missing: 0, longest: 0 });
    c.gaps++;
    c.missing += g.missing;
    c.longest = Math.max(c.longest, g.missing);
  }
  const captured = live.lastSeq + 1;
  console.log(`Run: ${f(run.elapsed, 0)} s of streaming, headless; processes: ${run.program} ${run.processes.program}, ${run.browser} ${run.processes.browser}`);
  console.log(`Blocks: received ${live.blocks} of ${captured} numbered (${f((100 * live.blocks) / captured, 2)} %); out of order ${live.disorder}`);
  console.log(`Device rate seen: ${f(late.framesPerSecond, 0)} frames/s (${f(late.msPerBlock, 4)} ms per block)`);
  console.log(`Gaps: ${live.gaps.length}, ${captured - live.blocks} blocks missing`);
  for (const [why, c] of Object.entries(byCause)) {
    console.log(`  ${why}: ${c.gaps} gaps, ${c.missing} blocks, longest ${c.longest} blocks (${f((c.longest * 128) / 48, 1)} ms)`);
  }
  console.log(run.messages);
  console.log(`Lateness above one line fitted to the whole run: median ${f(late.median, 2)} ms, p99 ${f(late.p99, 2)} ms, max ${f(late.max, 2)} ms`);
  for (const span of [10000, 1000]) {
    const pooled = segmented(settled, span);
    console.log(`Lateness above lines fitted to each ${span / 1000} s: median ${f(quantile(pooled, 0.5), 2)} ms, p99 ${f(quantile(pooled, 0.99), 2)} ms`);
  }
  console.log(`Load average at the end: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on ${os.cpus().length} cores`);
  console.log(`CPU (one core = 100 %): program ${f(cpu.program)} %, ${run.browser} ${f(cpu.browser)} %, host (Node) ${f(cpu.node)} %`);
}
