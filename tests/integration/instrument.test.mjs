// The instrument input end to end: the page's messages through the stand-in
// browser control, the consent box as a person answers it, and capture from the
// PulseAudio fixture's 440 Hz tone through Wine's Core Audio.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  IDNO,
  IDYES,
  appURL,
  crossingFrequency,
  decodeBatch,
  freshToken,
  openApplication,
  promptFor,
  sleep,
  unbrokenRuns,
} from "./instrument-flow.mjs";
import { Flow, sequence } from "../lib/gaps.mjs";
import { runWine } from "./lib/tonewick.mjs";

// How long "nothing happens" is watched for: many buffer periods (10 ms) and many
// message-loop turns, short enough to keep the suite quick.
const quiet = 700;

// Runs body with a program brought up to the main document, and ends it after.
async function withApplication(body, options) {
  const page = await openApplication(options);
  try {
    await body(page);
  } finally {
    await page.run.stop();
  }
}

const pcmBatches = (posts, token) => posts.filter((p) => p.op === "pcm" && p.token === token);

test("open shows one consent box in the page's language naming the channel; No answers cancel", async () => {
  await withApplication(async (page) => {
    const cases = [
      { locale: "ko", channel: 1 },
      { locale: "ja", channel: 2 },
      { locale: "zh-CN", channel: 64 },
      { locale: "zh-TW", channel: 5 },
      { locale: "en", channel: 7 },
      { locale: "ko-KR", channel: 3 }, // exact match only: English
      { locale: "", channel: 12 },
    ];
    for (const c of cases) {
      const token = freshToken();
      const from = page.mark();
      await page.open(token, c);
      const [box, ...more] = await page.run.boxes({ wait: 60000 });
      assert.ok(box, `a box for ${JSON.stringify(c)}`);
      assert.deepEqual(more, [], "exactly one box");
      assert.equal(box.caption, "Tonewick");
      assert.equal(box.text.replaceAll("\r\n", "\n"), promptFor(c.locale, c.channel));
      assert.equal(box.icon, "question");
      assert.deepEqual(box.buttons.map((b) => b.id).sort(), [IDYES, IDNO]);
      assert.equal(box.default, IDNO, "No is the default answer");
      assert.deepEqual(page.posts(from), [], "nothing is posted while the box is open");

      await page.answer(IDNO);
      const closed = await page.waitPost("closed", token, { from });
      assert.equal(closed.body, "cancel");
      await sleep(100);
      assert.deepEqual(
        page.posts(from).map((p) => `${p.op}:${p.body}`),
        ["closed:cancel"],
      );
      assert.deepEqual(await page.run.boxes(), [], "the box is gone");
    }
    assert.equal(await page.streams(), 0, "a declined session never opens the device");
  });
});

test("Yes while another document is shown answers cancel and captures nothing", async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    await page.run.boxes({ wait: 60000 });
    // The browser moved on while the box was open, without a navigation event
    // that would have ended the session.
    await page.standin.setSource("https://evil.example/");
    await page.answer(IDYES);
    assert.equal((await page.waitPost("closed", token, { from })).body, "cancel");
    await sleep(quiet);
    assert.equal(await page.streams(), 0);
  });
});

test("a consented, armed session streams the tone in rising packets while the page acknowledges", async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    const flow = new Flow(page.standin);
    const ready = await page.consented(token, { channel: 1 });
    assert.equal(ready.body, "");
    assert.equal(await page.waitStreams(1), 1, "the device is open once ready");

    const stopAcking = page.acknowledging(token);
    await page.start(token);
    // The tone is judged within unbroken runs of packets. A loaded machine drops
    // more (by design: the queue or the window was full), so the stream goes on
    // until it has given a few such runs, or a generous limit.
    const longRuns = (list) =>
      unbrokenRuns(list.flatMap((b) => decodeBatch(b.body))).filter((r) => r.length >= 1024);
    let batches = await page.waitPcm(token, 150, { from, timeout: 60000 });
    for (let more = 1; longRuns(batches).length < 5 && more <= 10; more++)
      batches = await page.waitPcm(token, 150 * (more + 1), { from, timeout: 60000 });
    stopAcking();

    const packets = batches.flatMap((b) => decodeBatch(b.body));
    // From 0; 1 only when Wine flagged the run's first buffer as a discontinuity.
    assert.ok(packets[0].seq <= 1, `numbered from 0, not ${packets[0].seq}`);
    for (let i = 1; i < packets.length; i++)
      assert.ok(packets[i].seq > packets[i - 1].seq, `rising at ${i}: ${packets[i - 1].seq} then ${packets[i].seq}`);

    // Gaps only where packets were dropped by design, as the one classifier judges
    // them from the stand-in's record (in the order things happened on the UI
    // thread): a full six-slot queue, three batches unacknowledged, or a skip of
    // exactly one number where Wine flagged a buffer as a discontinuity.
    const { gaps: found } = sequence(packets.map((p) => p.seq), packets[0].seq);
    assert.deepEqual(flow.unexplained(found), [], "every gap is one the shell makes on purpose");
    assert.equal(flow.overSent, 0, "no batch was sent with three unacknowledged");
    const gaps = {};
    for (const g of found) gaps[flow.explain(g)] = (gaps[flow.explain(g)] ?? 0) + 1;

    // The tone: 440 Hz at half scale. Wine drops a few per cent of the frames with
    // no mark, which raises the apparent frequency a little; judged within runs.
    const runs = longRuns(batches);
    assert.ok(runs.length > 0, `unbroken runs of at least 1024 frames in ${packets.length} packets`);
    const frequencies = runs.map(crossingFrequency).sort((a, b) => a - b);
    const median = frequencies[Math.floor(frequencies.length / 2)];
    assert.ok(median > 415 && median < 485, `tone at ${median.toFixed(1)} Hz`);
    let peak = 0;
    for (const p of packets) for (const s of p.samples) peak = Math.max(peak, Math.abs(s));
    assert.ok(peak > 15000 && peak < 17500, `peak ${peak} of a 0.5 sine`);
    const dropped = packets.at(-1).seq + 1 - packets.length;
    console.log(
      `# ${packets.length} packets in ${batches.length} batches, ${dropped} dropped ` +
        `(${((100 * dropped) / (packets.at(-1).seq + 1)).toFixed(1)} %; gaps ${JSON.stringify(gaps)}), tone ${median.toFixed(1)} Hz, peak ${peak}`,
    );
  });
});

test("with three batches unacknowledged nothing more is sent until an ack", async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    await page.consented(token);
    await page.start(token);
    const first = await page.waitPcm(token, 3, { from });
    await sleep(quiet);
    assert.equal(pcmBatches(page.posts(from), token).length, 3, "three and no more without an ack");

    await page.send({ op: "ack", token });
    await page.waitPcm(token, 4, { from });
    await sleep(quiet);
    const after = pcmBatches(page.posts(from), token);
    assert.equal(after.length, 4, "one ack lets exactly one batch through");
    // What came in between was taken and dropped, not kept back.
    const last = decodeBatch(first[2].body).at(-1).seq;
    const next = decodeBatch(after[3].body)[0].seq;
    assert.ok(next - last > 30, `packets ${last + 1} to ${next - 1} were dropped, not queued`);

    // Acknowledging all of them opens the window again.
    for (let i = 0; i < 4; i++) page.ack(token);
    await page.waitPcm(token, 7, { from });
  });
});

// A streaming session, then `end` ends it; afterwards nothing more is posted and
// the device is released.
async function endsCapture(end) {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    await page.consented(token);
    const stopAcking = page.acknowledging(token);
    await page.start(token);
    await page.waitPcm(token, 10, { from });
    assert.equal(await page.streams(), 1, "capturing");
    const ended = await end(page, token);
    stopAcking();
    assert.equal(await page.waitStreams(0), 0, "the device is released");
    if (ended === "exited") return;
    const at = page.mark();
    await sleep(quiet);
    assert.deepEqual(page.posts(at), [], "nothing is posted after the session ended");
    // A later session starts afresh.
    const again = freshToken();
    const from2 = page.mark();
    await page.consented(again);
    await page.start(again);
    const [batch] = await page.waitPcm(again, 1, { from: from2 });
    assert.ok(decodeBatch(batch.body)[0].seq <= 1, "numbered afresh");
  });
}

test('"stop" ends capture and releases the device', () =>
  endsCapture(async (page, token) => {
    await page.stop(token);
  }));

test("a navigation ends capture and releases the device", () =>
  endsCapture(async (page) => {
    const reply = await page.standin.navigationStarting(appURL + "#" + "0123456789abcdef0123456789abcdef");
    assert.equal(reply.cancelled, false, "a room of the application is let through");
  }));

test("closing the window ends capture, releases the device and exits with 0", () =>
  endsCapture(async (page) => {
    const at = page.mark();
    await page.standin.command("close");
    const { status } = await page.run.exit({ timeout: 60000 });
    assert.equal(status, 0);
    const calls = page.standin.events.slice(at).filter((e) => e.type === "call").map((e) => `${e.on} ${e.method}`);
    assert.ok(calls.indexOf("controller#1 Close") >= 0, "the control is closed");
    assert.deepEqual(page.standin.leaks(), []);
    return "exited";
  }));

test('"open" from another document or with a malformed token changes nothing', async () => {
  await withApplication(async (page) => {
    const good = freshToken();
    const ignored = [
      { token: good, source: "https://evil.example/" },
      { token: good, source: "https://app.tonehall.com.evil.example/" },
      { token: good, source: appURL + "check.html" }, // a page we show, not the main document
      { token: good, source: appURL + "embed/player.html" }, // a frame's own address
      { token: good, source: "about:srcdoc" },
      { token: good.toUpperCase() },
      { token: good.slice(1) },
      { token: good + "0" },
      { token: "g" + good.slice(1) },
    ];
    const from = page.mark();
    for (const m of ignored) await page.open(m.token, { source: m.source, channel: 1 });
    // A message that is not a string, and one that is not JSON.
    await page.standin.webMessage(appURL, { op: "open", token: good, channel: 1, locale: "en" });
    await page.send("open:" + good);
    await sleep(quiet);
    assert.deepEqual(await page.run.boxes(), [], "no box");
    assert.deepEqual(page.posts(from), [], "no answer");
    assert.equal(await page.streams(), 0);

    // No session was made: a well-formed "open" from the main document is served.
    await page.open(good, { channel: 2 });
    const [box] = await page.run.boxes({ wait: 60000 });
    assert.equal(box.text.replaceAll("\r\n", "\n"), promptFor("en", 2));
    await page.answer(IDNO);
    await page.waitPost("closed", good, { from });
  });
});

test('a navigation while the consent box is open: the page hears "cancel"; Yes afterwards starts nothing and sends nothing', async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    await page.run.boxes({ wait: 60000 });
    // Raised while the box is open: the box's own loop dispatches it.
    const reply = await page.standin.navigationStarting(appURL + "#" + "fedcba9876543210fedcba9876543210");
    assert.equal(reply.cancelled, false);
    assert.deepEqual(
      page.posts(from).map((p) => `${p.op}:${p.token}:${p.body}`),
      [`closed:${token}:cancel`],
      "the navigation's start ended the session and told the page",
    );
    const at = page.mark();
    await page.answer(IDYES);
    await sleep(quiet);
    assert.deepEqual(page.posts(at), []);
    assert.equal(await page.streams(), 0);
  });
});

test("closing the window while the consent box is open exits with 0 and captures nothing", async () => {
  await withApplication(async (page) => {
    const token = freshToken();
    const from = page.mark();
    await page.open(token, { channel: 1 });
    await page.run.boxes({ wait: 60000 });
    await page.standin.command("close");
    const { status } = await page.run.exit({ timeout: 60000 });
    assert.equal(status, 0);
    assert.deepEqual(page.posts(from), []);
    assert.deepEqual(page.standin.leaks(), []);
  });
});

// The box asks about the room the page shows: links another launch hands over
// meanwhile (dispatched inside the box's own loop) wait, and the newest lands
// after the answer, once the session has started (Yes) or been cancelled (No).
for (const [button, end] of [[IDYES, "ready"], [IDNO, "closed"]]) {
  test(`links handed over while the consent box is open land after ${button === IDYES ? "Yes" : "No"}, the newest only`, async () => {
    await withApplication(async (page) => {
      const rooms = ["0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"];
      const joins = (from) => page.standin.events.slice(from)
        .filter((e) => e.type === "call" && e.method === "PostWebMessageAsString" &&
                       e.args.text.startsWith("join::"))
        .map((e) => e.args.text);
      const token = freshToken();
      const from = page.mark();
      await page.open(token, { channel: 1 });
      await page.run.boxes({ wait: 60000 });
      for (const room of rooms) {
        const args = ["send", "--pid", String(page.standin.hello.pid),
                      "--text", `tonewick://join/${room}`];
        let r = await runWine(process.env.TONEWICK_COPYDATA, args);
        // Wine loses a helper now and then before it runs: once more.
        if (r.out.trim() === "") r = await runWine(process.env.TONEWICK_COPYDATA, args);
        assert.match(r.out, /"answer":1/, `the link was not taken: ${r.out} ${r.err}`);
      }
      // Longer than the links' own wait: they are held by the box.
      await sleep(1500);
      assert.deepEqual(joins(from), [], "a link landed while the box was open");
      const at = page.mark();
      await page.answer(button);
      const answered = await page.waitPost(end, token, { from: at });
      const joined = await page.standin.waitFor(
        (e) => e.type === "call" && e.method === "PostWebMessageAsString" &&
               e.args.text.startsWith("join::"),
        { what: "the join text", from: at });
      assert.equal(joined.args.text, `join::${rooms[1]}`, "the newest link lands");
      if (button === IDNO) assert.ok(joined.seq > answered.seq, "it landed before the cancel");
      await sleep(quiet * 2);
      assert.deepEqual(joins(from), [`join::${rooms[1]}`], "one landing");
      if (button === IDYES) await page.stop(token);
    });
  });
}
