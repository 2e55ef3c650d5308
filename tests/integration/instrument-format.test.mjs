// A recording device whose mix format is not 48 kHz: the engine's converter gives
// the page 48 kHz blocks of the tone, and the device is let go at the end. The
// PulseAudio fixture "pulse44" runs at 44.1 kHz with a 440 Hz tone.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  IDYES,
  crossingFrequency,
  decodeBatch,
  freshToken,
  openApplication,
  servers,
  unbrokenRuns,
} from "./instrument-flow.mjs";

test("a 44.1 kHz source streams the tone at 48 kHz", async () => {
  const page = await openApplication({ server: servers.tone44 });
  try {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    await page.answer(IDYES);
    await page.waitPost("ready", token, { from });
    const stopAcking = page.acknowledging(token);
    await page.start(token);
    const batches = await page.waitPcm(token, 60, { from, timeout: 60000 });
    stopAcking();
    assert.deepEqual(page.posts(from).filter((p) => p.op === "closed"), [], "not closed");
    // Judged within unbroken runs, as Wine drops bursts by design.
    const runs = unbrokenRuns(batches.flatMap((b) => decodeBatch(b.body))).filter(
      (r) => r.length >= 1024,
    );
    assert.ok(runs.length > 0, "an unbroken run of 1024 samples");
    const longest = runs.reduce((a, b) => (b.length > a.length ? b : a));
    const hertz = crossingFrequency(longest);
    assert.ok(Math.abs(hertz - 440) < 440 * 0.05, `${hertz} Hz, not 440`);
    await page.stop(token);
    assert.equal(await page.waitStreams(0), 0, "nothing stays open");
  } finally {
    await page.run.stop();
  }
});
