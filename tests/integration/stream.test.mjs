// One long instrument stream (TONEWICK_SOAK_SECONDS, default 30 minutes), the page
// acknowledging every batch: packets never go backwards, and the program's handles,
// private bytes and threads, sampled every few seconds as Windows counts them
// inside Wine, stay flat within a small margin after a warm-up. How complete the
// stream was is printed, not judged.
import assert from "node:assert/strict";
import { test } from "node:test";
import { decodeBatch, freshToken, isPost, openApplication, sleep } from "./instrument-flow.mjs";
import { flatness, printFigures } from "./lib/figures.mjs";

const seconds = Number(process.env.TONEWICK_SOAK_SECONDS || 1800);
const every = Math.max(2, Math.min(10, Math.floor(seconds / 60)));
const warmUp = Math.max(3, Math.floor(seconds / every / 10));
// As for sessions in a row: a handle, a thread or a few kilobytes per second leaked
// exceeds these over the run; noise stays well inside.
const margins = { handles: 5, threads: 2, privateBytes: 1024 * 1024 };

test(`a ${seconds} s stream: ordered packets, flat handles, memory and threads`, async () => {
  const page = await openApplication({ timeout: 4294967295 });
  try {
    const s = page.standin;
    const token = freshToken();
    await page.consented(token);
    let last = -1;
    let packets = 0;
    let batches = 0;
    const disorder = [];
    const stopListening = page.listen((e) => {
      if (!isPost(e, "pcm", token)) return;
      page.ack(token);
      batches++;
      for (const p of decodeBatch(e.args.text.slice(`pcm:${token}:`.length))) {
        if (p.seq <= last && disorder.length < 10) disorder.push(`${last} then ${p.seq}`);
        last = p.seq;
        packets++;
      }
    });
    await page.start(token);
    const began = Date.now();
    const samples = [];
    while (Date.now() - began < seconds * 1000) {
      await sleep(every * 1000);
      samples.push({ second: Math.round((Date.now() - began) / 1000), ...(await s.process()) });
      assert.deepEqual(s.faults(), []);
      s.forget();
      if (samples.length % 30 === 0)
        console.log(`# ${samples.at(-1).second} s: ${packets} packets, last ${last}`);
    }
    await page.stop(token);
    stopListening();
    const elapsed = (Date.now() - began) / 1000;
    assert.deepEqual(disorder, [], "packets out of order");
    assert.ok(packets > 0, "the stream gave packets");
    console.log(
      `# streamed ${elapsed.toFixed(0)} s: ${batches} batches, ${packets} packets of ${last + 1} numbered ` +
        `(${((100 * (1 - packets / (last + 1))) || 0).toFixed(2)} % dropped), ` +
        `${(packets / elapsed).toFixed(0)} packets/s`,
    );
    printFigures(samples, { warmUp, unit: "sample" });
    const growth = flatness(samples, { warmUp, margins });
    assert.deepEqual(growth.over, [], `figures that grew after the warm-up: ${JSON.stringify(growth)}`);
    assert.equal(await page.waitStreams(0), 0, "the device is let go after stop");

    await s.command("close");
    assert.equal((await page.run.exit()).status, 0);
    assert.deepEqual(s.leaks(), [], "the program still holds references at exit");
    assert.ok(await page.run.gone(), "the program's process is gone after its window");
  } finally {
    await page.run.stop();
  }
});
