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
    // The limit counts from the answer, which comes after this moment.
    const asked = Date.now();
    await page.answer(IDYES);
    await page.waitPost("ready", token, { from });
    assert.equal(await page.waitStreams(1), 1, "the device is open while the page may still arm");

    const closed = await page.waitPost("closed", token, { from, timeout: 40000 });
    const waited = (Date.now() - asked) / 1000;
    assert.equal(closed.body, "timeout");
    // Never early; late only by the box helper's start and the message's way back.
    assert.ok(waited >= 29.9 && waited < 37, `closed ${waited.toFixed(1)} s after the box was answered`);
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
