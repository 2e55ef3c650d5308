// The figures the end-to-end test and the measurement rely on, on made-up data.
import assert from "node:assert/strict";
import { test } from "node:test";
import { lateness, sequence, tones } from "../lib/analysis.mjs";

test("lateness is measured above the fitted line's lowest point, whatever its slope", () => {
  // 45,000 frames a second (not 48,000), a 2 ms offset, and three late blocks.
  const perBlock = (128 * 1000) / 45000;
  const arrivals = [];
  for (let s = 0; s < 1000; s++) arrivals.push([s, 2 + s * perBlock + (s % 100 === 50 ? 8 : 0)]);
  const f = lateness(arrivals);
  assert.ok(Math.abs(f.framesPerSecond - 45000) < 50, String(f.framesPerSecond));
  assert.ok(f.median < 0.1, String(f.median));
  assert.ok(Math.abs(f.max - 8) < 0.2, String(f.max));
});

test("sequence: a start at 0, rising numbers and the missing ones", () => {
  const cases = [
    { seqs: [0, 1, 2, 3], rising: true, gaps: [] },
    { seqs: [0, 1, 5, 6, 9], rising: true, gaps: [{ after: 1, missing: 3 }, { after: 6, missing: 2 }] },
    { seqs: [1, 2, 3], rising: false, gaps: [] },
    { seqs: [0, 2, 2], rising: false, gaps: [{ after: 0, missing: 1 }] },
    { seqs: [0, 3, 1], rising: false, gaps: [{ after: 0, missing: 2 }] },
  ];
  for (const { seqs, rising, gaps } of cases) {
    const r = sequence(seqs);
    assert.equal(r.rising, rising, JSON.stringify(seqs));
    assert.deepEqual(r.gaps, gaps, JSON.stringify(seqs));
  }
});

test("tones: the share of each candidate, with windows only inside unbroken runs", () => {
  const rate = 48000;
  const blocks = [];
  // 880 Hz at amplitude 16384, with a jump in the numbers (and the phase) halfway.
  for (let b = 0; b < 80; b++) {
    const seq = b < 40 ? b : b + 7;
    const samples = Array.from({ length: 128 }, (_, i) =>
      Math.round(16384 * Math.sin((2 * Math.PI * 880 * (seq * 128 + i)) / rate)),
    );
    blocks.push({ seq, samples });
  }
  const r = tones(blocks, [880, 330]);
  assert.equal(r.windows, 10); // 5 whole windows of 1024 in each run of 40 blocks
  assert.ok(r.share[880] > 0.9, JSON.stringify(r.share));
  assert.ok(r.share[330] < 0.05, JSON.stringify(r.share));
  assert.ok(r.peak > 16000 && r.peak <= 16384);
});
