// The device an "open" names, through Wine's Core Audio on the PulseAudio
// fixture: an endpoint the page never listed is named in the box as the system
// names it (never by its raw id), and an id that names no active capture endpoint
// ends the session with "device" and no box.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { IDNO, freshToken, openApplication, promptFor, servers } from "./instrument-flow.mjs";

const quiet = 700;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function withApplication(body) {
  const page = await openApplication();
  try {
    await body(page);
  } finally {
    await page.run.stop();
  }
}

const openWith = (token, device, channel = 1) =>
  ({ op: "open", token, channel, locale: "en", device });

test("a listed endpoint the page never asked about is named by its system name", async () => {
  await withApplication(async (page) => {
    // The list, asked for by a token of its own, only to know the endpoints.
    const asker = freshToken();
    let from = page.mark();
    await page.send({ op: "devices", token: asker, channel: 1, locale: "en" });
    const list = JSON.parse((await page.waitPost("devices", asker, { from })).body);
    assert.ok(list.length >= 1, `Wine lists a capture endpoint (${JSON.stringify(list)})`);
    for (const d of list) {
      const token = freshToken();
      from = page.mark();
      await page.send(openWith(token, d.id));
      const [box, ...more] = await page.run.boxes({ wait: 60000 });
      assert.ok(box, `a box for ${d.id}`);
      assert.deepEqual(more, [], "exactly one box");
      const text = box.text.replaceAll("\r\n", "\n");
      const want = d.default ? promptFor("en", 1)
        : `Connect channel 1 on "${d.name}"?\nEveryone in this room can hear your input.`;
      console.log(`${d.id} (${d.default ? "default" : "listed"}): ${JSON.stringify(text)}`);
      assert.equal(text, want, `the question for ${JSON.stringify(d)}`);
      assert.ok(!text.includes("{0.0.1."), "no raw endpoint id in the question");
      await page.answer(IDNO);
      const closed = await page.waitPost("closed", token, { from });
      assert.equal(closed.body, "cancel");
    }
  });
});

test("an id that names no active capture endpoint ends with device and no box", async () => {
  await withApplication(async (page) => {
    for (const id of [
      "{0.0.1.00000000}.{b270c237-0000-0000-0000-000000000000}",
      "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}",
      "0",
      "@DEFAULT_MONITOR@",
      "default",
    ]) {
      const token = freshToken();
      const from = page.mark();
      await page.send(openWith(token, id));
      const closed = await page.waitPost("closed", token, { from });
      assert.equal(closed.body, "device", id);
      await sleep(quiet);
      assert.deepEqual(await page.run.boxes(), [], `no box for ${id}`);
      assert.equal(await page.streams(), 0, `nothing recorded for ${id}`);
    }
  });
});

// A source whose description holds what a name must not carry into the box: a
// right-to-left override, a line break, a tab, markup and quotes, and 1,000
// characters. Wine names its endpoint after the description.
test("an odd source name reaches the list and the box cleaned", async () => {
  const pactl = (...args) => execFileSync("pactl", args,
    { env: { ...process.env, PULSE_SERVER: servers.tone48 }, encoding: "utf8" }).trim();
  const raw = `<b>Amp</b> & two\t\\"q\\" ${"L".repeat(1000)}`;
  const module = pactl("load-module", "module-remap-source", "source_name=tw_odd_name",
    "master=t.monitor", `source_properties="device.description='${raw}'"`);
  try {
    await withApplication(async (page) => {
      const asker = freshToken();
      const from = page.mark();
      await page.send({ op: "devices", token: asker, channel: 1, locale: "en" });
      const list = JSON.parse((await page.waitPost("devices", asker, { from })).body);
      console.log(JSON.stringify(list));
      const odd = list.find((d) => d.name.startsWith("<b>Amp</b>"));
      assert.ok(odd, `the odd source is listed: ${JSON.stringify(list.map((d) => d.name))}`);
      const head = '<b>Amp</b> & two"q" ';
      const cleaned = head + "L".repeat(128 - head.length);
      assert.equal(odd.name, cleaned);
      const token = freshToken();
      const opened = page.mark();
      await page.send(openWith(token, odd.id));
      const [box] = await page.run.boxes({ wait: 60000 });
      assert.ok(box, "a box for the odd source");
      assert.equal(box.text.replaceAll("\r\n", "\n"),
        `Connect channel 1 on "${cleaned}"?\nEveryone in this room can hear your input.`);
      await page.answer(IDNO);
      assert.equal((await page.waitPost("closed", token, { from: opened })).body, "cancel");
    });
  } finally {
    pactl("unload-module", module);
  }
});
