// Measurement, not assertion: one live session for TONEWICK_MEASURE_SECONDS
// (default 60; scripts/run.sh --measure streams five minutes through the development
// host's application instead) on the test tone,
// printing blocks received against blocks captured, gaps, lateness in the page
// and the processor time of the program and of WebKit's processes; where perf
// works, also each one's share of a core by perf stat and the top entries of a
// perf profile, taken within the stream.
import assert from "node:assert/strict";
import { test } from "node:test";
import { endRun, instrument, pageStats, startRun } from "./lib/flow.mjs";
import { perfWorks, profileStream } from "./lib/perf.mjs";
import { sleep } from "./lib/program.mjs";

const seconds = Number(process.env.TONEWICK_MEASURE_SECONDS || 60);

test(`measure a ${seconds} s session`, { timeout: (seconds + 120) * 1000 }, async () => {
  const run = await startRun({ env: { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER } });
  try {
    run.app.run(instrument(1));
    const [box] = await run.program.boxesUntil(1);
    assert.ok(box, "the consent box");
    await run.program.answer(box, "yes");
    const first = await run.app.event((e) => e.type === "first-block", { what: "the first block" });
    const cpu0 = run.program.cpu();
    const t0 = Date.now();
    // The profile takes four windows of a quarter of the stream each at most.
    const window = Math.max(1, Math.min(10, Math.floor(seconds / 5)));
    const profiling = perfWorks() ? profileStream(run.program, window) : null;
    await sleep(seconds * 1000);
    const profile = profiling ? await profiling : null;
    const s = await pageStats(run.app);
    const cpu1 = run.program.cpu();
    const elapsed = (Date.now() - t0) / 1000 + (t0 - first.at) / 1000;
    const captured = s.last + 1; // the capture numbers every block it makes
    const figures = {
      seconds: Number(elapsed.toFixed(1)),
      blocksCaptured: captured,
      blocksReceived: s.blocks,
      received: `${((100 * s.blocks) / captured).toFixed(2)} %`,
      expectedAt48k: Math.round((elapsed * 48000) / 128),
      gaps: s.gaps,
      lost: s.lost,
      latenessMs: { p50: +s.late50.toFixed(2), p99: +s.late99.toFixed(2),
                    max: +s.lateMax.toFixed(2) },
      cpuPercent: {
        program: +((100 * (cpu1.program - cpu0.program)) / seconds).toFixed(1),
        webkit: +((100 * (cpu1.webkit - cpu0.webkit)) / seconds).toFixed(1),
      },
    };
    console.log("linux measure " + JSON.stringify(figures));
    if (profile) {
      for (const [name, p] of Object.entries(profile)) {
        console.log(`linux measure perf ${name}: ${p.percent} % of a core; top entries:\n  ` +
          p.top.join("\n  "));
      }
    } else {
      console.log("linux measure perf: not available here");
    }
    assert.ok(s.blocks > 0, "blocks arrived");
  } finally {
    await endRun(run);
  }
});
