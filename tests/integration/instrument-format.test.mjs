// A recording device whose mix format is not 48 kHz: the session is closed with
// "format" and the device is let go. The PulseAudio fixture "pulse44" runs at 44.1 kHz.
import { test } from "node:test";
import assert from "node:assert/strict";
import { IDYES, freshToken, openApplication, servers } from "./instrument-flow.mjs";

test('a 44.1 kHz source gives "closed" with "format" and no "ready"', async () => {
  const page = await openApplication({ server: servers.tone44 });
  try {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    await page.answer(IDYES);
    const closed = await page.waitPost("closed", token, { from });
    assert.equal(closed.body, "format");
    assert.deepEqual(
      page.posts(from).map((p) => `${p.op}:${p.body}`),
      ["closed:format"],
    );
    assert.equal(await page.waitStreams(0), 0, "nothing stays open");
  } finally {
    await page.run.stop();
  }
});
