// A consented session that the page never arms is closed with "timeout" once the
// 30-second arming limit has passed. Its own suite: it waits the real 30 seconds,
// side by side with the other suites.
import { test } from "node:test";
import assert from "node:assert/strict";
import { IDYES, freshToken, openApplication } from "./instrument-flow.mjs";

test('no "start" within 30 seconds of Yes gives "closed" with "timeout" and releases the device', async () => {
  const page = await openApplication();
  try {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    // The limit counts from the answer, which comes after this moment and before
    // the helper that gave it returns.
    const asked = Date.now();
    await page.answer(IDYES);
    const answered = Date.now();
    await page.waitPost("ready", token, { from });
    assert.equal(await page.waitStreams(1), 1, "the device is open while the page may still arm");

    const closed = await page.waitPost("closed", token, { from, timeout: 120000 });
    const waited = (Date.now() - asked) / 1000;
    const sinceAnswer = (Date.now() - answered) / 1000;
    assert.equal(closed.body, "timeout");
    // Never early. How late depends on the machine's load (the message's way back
    // through Wine), so the figure is printed; a limit of twice the time only tells
    // a session that is never closed from a late one.
    assert.ok(waited >= 29.9, `closed ${waited.toFixed(1)} s after the box was answered`);
    assert.ok(sinceAnswer < 60, `closed ${sinceAnswer.toFixed(1)} s after the answer returned`);
    console.log(
      `# closed ${waited.toFixed(2)} s after the answer began, ${sinceAnswer.toFixed(2)} s after it returned`,
    );
    assert.deepEqual(
      page.posts(from).map((p) => `${p.op}:${p.body}`),
      ["ready:", "closed:timeout"],
    );
    assert.equal(await page.waitStreams(0), 0, "the device is released");
    // The session is over: a late "start" changes nothing.
    const at = page.mark();
    await page.start(token);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(page.posts(at), []);
  } finally {
    await page.run.stop();
  }
});
