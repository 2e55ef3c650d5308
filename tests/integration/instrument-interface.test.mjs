// Tonewick.exe under Wine on a PulseAudio pipe source that the test feeds itself:
// silent for 2.5 s before its first data, paused for 0.5 s mid-stream, stopped
// for good, and unplugged (the source's module unloaded) and plugged back in
// under the same name. Wine's own reader sits between the server and the program,
// so its buffering is part of every time here.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { description, feeder, pipeServer } from "../lib/pipe-source.mjs";
import { IDYES, decodeBatch, freshToken, openApplication, sleep } from "./instrument-flow.mjs";

// A consented, armed session on a server of its own whose default source is the
// pipe; the page acknowledges every "pcm", and every post's arrival is stamped.
async function session(t, { byId = false } = {}) {
  const server = pipeServer();
  const feed = feeder(server.fifo);
  let page;
  try {
    page = await openApplication({ server: server.address });
  } catch (e) {
    await feed.close();
    server.end();
    throw e;
  }
  t.after(async () => {
    await feed.close();
    await page.run.stop();
    server.end();
  });
  const token = freshToken();
  const arrivals = [];
  page.listen((e) => {
    if (e.type === "call" && e.method === "PostWebMessageAsString") arrivals.push({ e, at: Date.now() });
  });
  if (byId) {
    // The pipe source chosen in the picker by its endpoint id, as the page does.
    const from = page.mark();
    await page.send({ op: "devices", token });
    const listed = await page.waitPost("devices", token, { from });
    const list = JSON.parse(listed.body);
    const chosen = list.find((d) => d.name.includes(description));
    assert.ok(chosen, `the pipe source is listed: ${listed.body}`);
    const opened = page.mark();
    await page.send({ op: "open", token, channel: 1, locale: "en", device: chosen.id });
    await page.answer(IDYES);
    await page.waitPost("ready", token, { from: opened });
  } else {
    await page.consented(token);
  }
  page.acknowledging(token);
  await page.start(token);
  // Everything posted for the session, in order, with its arrival and its packets' numbers.
  const posts = () =>
    arrivals
      .filter(({ e }) => e.args.text.split(":")[1] === token)
      .map(({ e, at }) => {
        const [op, , body] = e.args.text.split(":");
        return { op, body, at, seqs: op === "pcm" ? decodeBatch(body).map((p) => p.seq) : [] };
      });
  const waitFor = async (find, what, limit = 60000) => {
    const end = Date.now() + limit;
    for (;;) {
      const got = find(posts());
      if (got) return got;
      if (Date.now() > end) {
        const seen = posts().map((p) => `${p.op}:${p.op === "pcm" ? p.seqs.join(",") : p.body}`);
        throw new Error(`timed out waiting for ${what}; the last posts: ${seen.slice(-6).join(" ")}`);
      }
      await sleep(50);
    }
  };
  return { server, feed, page, token, posts, waitFor };
}

const firstPcm = (list) => list.find((p) => p.op === "pcm");
const closed = (list) => list.find((p) => p.op === "closed");
const lastSeq = (list) => list.filter((p) => p.op === "pcm").flatMap((p) => p.seqs).at(-1) ?? -1;

describe("the interface under Wine", { concurrency: 3 }, () => {
  test("silent for 2.5 s before its first data: the session reaches streaming", async (t) => {
    const { feed, posts, waitFor } = await session(t);
    await sleep(2500);
    assert.equal(closed(posts()), undefined, "still open before the data");
    feed.start();
    const first = await waitFor(firstPcm, "the first block");
    assert.equal(first.seqs[0], 0);
    await sleep(1500);
    assert.ok(lastSeq(posts()) > 100, `blocks flow (${lastSeq(posts())})`);
    assert.equal(closed(posts()), undefined);
  });

  test("paused for 0.5 s mid-stream: it goes on", async (t) => {
    const { feed, posts, waitFor } = await session(t);
    feed.start();
    await waitFor(firstPcm, "the first block");
    await sleep(1500);
    feed.stop();
    await sleep(500);
    const before = lastSeq(posts());
    feed.start();
    await sleep(2000);
    const after = lastSeq(posts());
    assert.ok(after > before + 100, `blocks after the pause (${before} then ${after})`);
    assert.equal(closed(posts()), undefined);
  });

  test("stopped for good: it ends device 1.2 to 3 s after the last data", async (t) => {
    const { feed, waitFor } = await session(t);
    feed.start();
    await waitFor(firstPcm, "the first block");
    await sleep(1500);
    feed.stop();
    const end = await waitFor(closed, "the end");
    const after = end.at - feed.lastWrite;
    console.log(`"device" ${after} ms after the last data`);
    assert.equal(end.body, "device");
    assert.ok(after >= 1200 && after <= 3000, `ended ${after} ms after the last data`);
  });

  // Chosen by its id: Wine's default capture endpoint follows the server's default
  // source, and the server moves a stream whose source went away to the next one
  // (here the null sink's monitor), which no Windows endpoint does.
  test("unplugged and plugged back in: the same source streams on after one marked gap", async (t) => {
    const { server, feed, page, posts, waitFor } = await session(t, { byId: true });
    feed.start();
    await waitFor(firstPcm, "the first block");
    await sleep(1000);
    server.unload();
    await waitFor((l) => l.find((p) => p.op === "input" && p.body === "gone"), '"gone"');
    assert.equal(await page.waitStreams(0), 0, "the stream left the server");
    await sleep(2000);
    const pluggedAt = Date.now();
    server.load();
    const back = await waitFor((l) => l.find((p) => p.op === "input" && p.body === "back"), '"back"');
    const list = posts();
    const at = list.indexOf(list.find((p) => p.op === "input" && p.body === "back"));
    const before = list.slice(0, at).filter((p) => p.op === "pcm").flatMap((p) => p.seqs).at(-1);
    const resumed = await waitFor(
      (l) => l.slice(at).find((p) => p.op === "pcm"),
      "the first block after the gap",
    );
    console.log(`replugged to "back" ${back.at - pluggedAt} ms, to the first block after it ` +
                `${resumed.at - pluggedAt} ms`);
    // Numbered on past the gap; the skipped number is the gap's mark (Wine's own
    // bursts may drop more before the page, which only widens it).
    assert.ok(resumed.seqs[0] >= before + 2, `${before} then ${resumed.seqs[0]}`);
    await sleep(1000);
    assert.ok(lastSeq(posts()) > resumed.seqs[0] + 100, "streaming goes on");
    assert.equal(closed(posts()), undefined);
    assert.equal(await page.waitStreams(1), 1, "one stream on the source again");
  });
});
