// The ends of a session that nobody asked for: a navigation the guard cancels,
// a page that stops acknowledging, a browser process that fails, and an "open"
// while a consent box is showing. In each the page hears the end, the device is
// released, and a later "open" works.
import { test } from "node:test";
import assert from "node:assert/strict";
import { IDYES, appURL, decodeBatch, freshToken, openApplication, sleep } from "./instrument-flow.mjs";

const quiet = 700;

async function withApplication(body, options) {
  const page = await openApplication(options);
  try {
    await body(page);
  } finally {
    await page.run.stop();
  }
}

// The bring-up after a browser process exit, answered, up to the page shown again.
async function madeAgain(s, from) {
  for (const method of ["CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                        "AddScriptToExecuteOnDocumentCreated"]) {
    const call = await s.waitFor((e) => e.type === "call" && e.method === method && e.pending,
                                 { from, what: `a pending ${method}` });
    await s.command("complete", { pending: call.pending, hr: 0 });
  }
  await s.waitCall("Navigate", { from });
  await s.setSource(appURL);
}

const summary = (posts) => posts.map((p) => `${p.op}:${p.op === "pcm" ? "" : p.body}`);

// A consented, armed session with at least `batches` "pcm" posted; the page
// acknowledges each until the returned function is called.
async function streaming(page, token, { batches = 5, acking = true } = {}) {
  const from = page.mark();
  await page.consented(token);
  const stopAcking = acking ? page.acknowledging(token) : () => {};
  await page.start(token);
  await page.waitPcm(token, batches, { from });
  assert.equal(await page.waitStreams(1), 1, "capturing");
  return { from, stopAcking };
}

// After an end: the device is released, nothing more comes for the old token,
// and a new session streams from sequence number 0.
async function releasedAndReopens(page, token) {
  assert.equal(await page.waitStreams(0), 0, "the device is released");
  const at = page.mark();
  await sleep(quiet);
  assert.deepEqual(
    page.posts(at).filter((p) => p.token === token),
    [],
    "nothing more for the ended session",
  );
  const again = freshToken();
  const from = page.mark();
  await page.consented(again);
  await page.start(again);
  const [batch] = await page.waitPcm(again, 1, { from });
  assert.ok(decodeBatch(batch.body)[0].seq <= 1, "numbered afresh");
  assert.equal(await page.waitStreams(1), 1, "the later session captures");
  await page.stop(again);
  assert.equal(await page.waitStreams(0), 0);
}

test('a navigation the guard cancels ends the session with "closed" "cancel"', async () => {
  await withApplication(async (page) => {
    for (const address of [appURL + "lobby", "https://tonehall.com/pricing"]) {
      const token = freshToken();
      const { from, stopAcking } = await streaming(page, token);
      const reply = await page.standin.navigationStarting(address);
      stopAcking();
      assert.equal(reply.cancelled, true, `${address} is not let through`);
      // Posted while the navigation's handler ran, before the reply came.
      const closed = page.posts(from).filter((p) => p.op === "closed");
      assert.deepEqual(summary(closed), ["closed:cancel"]);
      assert.equal(closed[0].token, token);
      await releasedAndReopens(page, token);
    }
  });
});

test('three "pcm" unacknowledged for 5 s end the session with "closed" "timeout"', async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const { from } = await streaming(page, token, { batches: 3, acking: false });
    const third = page.posts(from).filter((p) => p.op === "pcm")[2];
    const closed = await page.waitPost("closed", token, { from, timeout: 40000 });
    assert.equal(closed.body, "timeout");
    const waited = (closed.t - third.t) / 1e6;
    assert.ok(waited >= 4.95, `closed ${waited.toFixed(2)} s after the third "pcm": never early`);
    assert.deepEqual(summary(page.posts(from)), ["ready:", "pcm:", "pcm:", "pcm:", "closed:timeout"]);
    // A late answer changes nothing.
    await page.send({ op: "ack", token });
    await releasedAndReopens(page, token);
  });
});

test("a browser process failure of any kind ends the session and tells the page", async () => {
  await withApplication(async (page) => {
    // Browser process exited, render process exited, render process
    // unresponsive, a frame's render process exited, another helper process.
    for (const kind of [0, 1, 2, 3, 5]) {
      const token = freshToken();
      const { from, stopAcking } = await streaming(page, token, { batches: 2 });
      const reply = await page.standin.command("processFailed", { kind });
      stopAcking();
      assert.equal(reply.handlers, 1, "the program registered for the event");
      assert.equal(reply.argsHeld, 0, "the event's arguments are not kept");
      const closed = page.posts(from).filter((p) => p.op === "closed");
      assert.deepEqual(summary(closed), ["closed:device"], `kind ${kind}`);
      // The browser process took the web view with it: the program makes it
      // again, and the page is back in the new one.
      if (kind === 0) await madeAgain(page.standin, from);
      await releasedAndReopens(page, token);
    }
    // With no session it changes nothing.
    const at = page.mark();
    await page.standin.command("processFailed", { kind: 1 });
    await sleep(quiet);
    assert.deepEqual(page.posts(at), []);
    assert.deepEqual(page.standin.faults(), []);
  });
});

test("a failed registration for process failures is ignored", async () => {
  await withApplication(
    async (page) => {
      const [registration] = page.standin.calls("add_ProcessFailed");
      assert.ok(registration?.injected, "the registration was made, and failed");
      assert.deepEqual(await page.run.boxes(), [], "no launch-failure box");
      const token = freshToken();
      await streaming(page, token, { batches: 2 });
      const reply = await page.standin.command("processFailed", { kind: 1 });
      assert.equal(reply.handlers, 0);
      await page.stop(token);
      assert.equal(await page.waitStreams(0), 0);
    },
    { setup: [{ cmd: "fail", method: "add_ProcessFailed", hr: 0x80004005 }] },
  );
});

test('an "open" while the consent box is showing is answered "cancel" at once, with no second box', async () => {
  await withApplication(async (page) => {
    const first = freshToken();
    const from = page.mark();
    await page.open(first, { channel: 1 });
    const [box] = await page.run.boxes({ wait: 10000 });
    assert.ok(box, "the first box");

    // While it is up: the page stops, then opens again, twice.
    await page.stop(first);
    const second = freshToken();
    const third = freshToken();
    await page.open(second, { channel: 2 });
    await page.open(third, { channel: 3 });
    assert.deepEqual(
      page.posts(from).map((p) => `${p.op}:${p.token}:${p.body}`),
      [`closed:${second}:cancel`, `closed:${third}:cancel`],
    );
    await sleep(quiet);
    const boxes = await page.run.boxes();
    assert.equal(boxes.length, 1, `one box only: ${JSON.stringify(boxes)}`);

    // Yes to the box of the session that ended starts nothing.
    const at = page.mark();
    await page.answer(IDYES);
    await sleep(quiet);
    assert.deepEqual(page.posts(at), []);
    assert.equal(await page.streams(), 0, "nothing captures");
    assert.deepEqual(await page.run.boxes(), []);
    await releasedAndReopens(page, second);
  });
});
