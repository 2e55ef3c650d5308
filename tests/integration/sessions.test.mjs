// Many instrument sessions in a row against one running program: open, consent
// Yes through the box, start, about 100 ms of audio acknowledged as the page does,
// stop. Each session's packets rise; nothing is posted for a session once it has
// ended; the device is let go after each one. After a warm-up the program's
// handles, private bytes and threads, as Windows counts them inside Wine, stay flat
// within a small margin: a leak per session shows as a steady rise.
//
// TONEWICK_SESSIONS sessions (default 50); with TONEWICK_SESSIONS_SOAK set (the
// soak label) TONEWICK_SOAK_SESSIONS, default 1000.
import assert from "node:assert/strict";
import { test } from "node:test";
import { decodeBatch, freshToken, isPost, openApplication } from "./instrument-flow.mjs";
import { flatness, printFigures } from "./lib/figures.mjs";
import { defaultWait } from "./lib/standin.mjs";

const soak = Boolean(process.env.TONEWICK_SESSIONS_SOAK);
const sessions = Number(
  (soak ? process.env.TONEWICK_SOAK_SESSIONS : process.env.TONEWICK_SESSIONS) || (soak ? 1000 : 50),
);
// About 100 ms of 48 kHz audio in packets of 128 frames.
const packetsPerSession = Math.ceil(4800 / 128);
// The warm-up also fills the stand-in's quarantine of event arguments (about 20 sessions).
const warmUp = Math.max(20, Math.floor(sessions / 5));

// What a leak of one handle, one thread or a few kilobytes per session would
// exceed over the sessions after the warm-up; noise stays well inside.
const margins = {
  handles: 5,
  threads: 2,
  privateBytes: 1024 * 1024,
};

// One session from open to stop; gives its packets' numbers.
async function oneSession(page) {
  const s = page.standin;
  const token = freshToken();
  await page.consented(token);
  const seqs = [];
  let last = -1;
  const disorder = [];
  let enough;
  const audio = new Promise((resolve) => (enough = resolve));
  const stopListening = page.listen((e) => {
    if (!isPost(e, "pcm", token)) return;
    page.ack(token);
    for (const p of decodeBatch(e.args.text.slice(`pcm:${token}:`.length))) {
      if (p.seq <= last) disorder.push(`${last} then ${p.seq}`);
      last = p.seq;
      seqs.push(p.seq);
    }
    if (seqs.length >= packetsPerSession) enough();
  });
  let timer;
  try {
    await page.start(token);
    await Promise.race([
      audio,
      new Promise((_, reject) => {
        timer = setTimeout(
          () => reject(new Error(`${seqs.length} of ${packetsPerSession} packets of session ${token}`)),
          defaultWait,
        );
      }),
    ]);
    const stopped = await page.stop(token);
    assert.deepEqual(disorder, [], `packets out of order in session ${token}`);
    assert.equal(await page.waitStreams(0), 0, "the device is let go after stop");
    // Everything up to the stop's reply ran before it on the UI thread: nothing
    // for the session may follow it.
    await s.command("pending");
    const stopAt = s.events.findIndex((e) => e.type === "reply" && e.id === stopped.id);
    const late = s.events
      .slice(stopAt + 1)
      .filter((e) => e.method === "PostWebMessageAsString" && e.args?.text?.includes(token));
    assert.deepEqual(late, [], `posted for session ${token} after it was stopped`);
    assert.deepEqual(s.faults(), []);
    return seqs;
  } finally {
    clearTimeout(timer);
    stopListening();
  }
}

test(`${sessions} sessions in a row: ordered packets, flat handles, memory and threads`, async () => {
  // One program for the whole run, ended by the test: no launcher limit to meet.
  const page = await openApplication({ timeout: 4294967295 });
  try {
    const s = page.standin;
    const samples = [];
    const began = Date.now();
    let packets = 0;
    let numbered = 0;
    for (let i = 0; i < sessions; i++) {
      const seqs = await oneSession(page);
      packets += seqs.length;
      numbered += seqs.at(-1) - seqs[0] + 1;
      samples.push({ session: i + 1, ...(await s.process()) });
      // Only what the listeners took is needed from here on.
      s.forget();
      if ((i + 1) % 100 === 0)
        console.log(`# ${i + 1} sessions, ${((Date.now() - began) / 1000).toFixed(0)} s`);
    }
    const seconds = (Date.now() - began) / 1000;
    console.log(
      `# ${sessions} sessions in ${seconds.toFixed(1)} s (${((1000 * seconds) / sessions).toFixed(0)} ms each); ` +
        `${packets} packets received of ${numbered} numbered within the sessions`,
    );
    printFigures(samples, { warmUp, unit: "session" });
    const growth = flatness(samples, { warmUp, margins });
    assert.deepEqual(growth.over, [], `figures that grew after the warm-up: ${JSON.stringify(growth)}`);

    await s.command("close");
    assert.equal((await page.run.exit()).status, 0);
    assert.deepEqual(s.leaks(), [], "the program still holds references at exit");
    assert.ok(await page.run.gone(), "the program's process is gone after its window");
  } finally {
    await page.run.stop();
  }
});
