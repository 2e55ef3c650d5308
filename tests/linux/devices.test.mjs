// The device the musician chooses, on a server with three sources (330 Hz at
// 48 kHz, the default; 550 Hz at 48 kHz; 1 kHz at 44.1 kHz with two channels):
// the list, each choice carrying its own tone, a fresh list while a picker waits,
// and a source unplugged during a session.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { endRun, instrument, listenToShell, pageStats, post, startRun, token } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const server = process.env.TONEWICK_PULSE_DEVICES_SERVER;
const pactl = (...args) =>
  execFileSync("pactl", args, { env: { ...process.env, PULSE_SERVER: server }, encoding: "utf8" });

// The names of the sources the program records from (its pid's source outputs).
function recording(pid) {
  const names = new Map(pactl("list", "short", "sources").trim().split("\n")
    .map((l) => l.split("\t")).map(([index, name]) => [index, name]));
  return pactl("list", "source-outputs").split("Source Output #")
    .filter((s) => s.includes(`application.process.id = "${pid}"`))
    .map((s) => names.get(/\n\s*Source: (\d+)/.exec(s)?.[1]));
}

async function until(check, what, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

const openWith = (t, device) =>
  JSON.stringify({ op: "open", token: t, locale: "en", channel: 1, device });
const devicesMessage = (t) => JSON.stringify({ op: "devices", token: t, channel: 1, locale: "en" });

// The body of the next "devices" text for t after from.
async function devicesFor(run, t, from) {
  const e = await run.app.event((e) => e.type === "shell" && e.data.startsWith(`devices:${t}:`),
    { from, what: "the device list" });
  return JSON.parse(e.data.slice(`devices:${t}:`.length));
}

const three = [
  { id: "tw_a", name: "Studio-A", channels: 1, default: true },
  { id: "tw_b", name: "Studio-B", channels: 1, default: false },
  { id: "tw_c", name: "Interface-44k1", channels: 2, default: false },
];

async function live(run, channel, device) {
  run.app.run(instrument(channel, { device }));
  const shown = await run.app.event((e) => e.type === "devices", { what: "the device picker" });
  const boxes = await run.program.boxesUntil(1);
  await run.program.answer(boxes[0], "yes");
  const ready = await run.app.event((e) => e.type === "ready", { what: "ready" });
  assert.deepEqual(ready.info, { channel, rate: 48000, frames: 128 });
  await run.app.event((e) => e.type === "first-block", { what: "the first block" });
  return shown.options;
}

describe("devices", { concurrency: 1 }, () => {
  test("the list: the sources in the server's order, the default first, no monitors", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      run.app.run(listenToShell);
      await run.app.event((e) => e.type === "listening", { what: "the listener" });
      const t = token();
      const from = run.app.events.length;
      run.app.run(post(devicesMessage(t)));
      assert.deepEqual(await devicesFor(run, t, from), three);
      // Asking starts nothing.
      assert.deepEqual(recording(run.program.pid), []);
    } finally {
      await endRun(run);
    }
  });

  for (const [device, channel, hertz] of [["tw_a", 1, 330], ["tw_b", 1, 550], ["tw_c", 2, 1000]]) {
    test(`choosing ${device}: channel ${channel} carries ${hertz} Hz at 48 kHz`, async () => {
      const run = await startRun({ env: { PULSE_SERVER: server } });
      try {
        const options = await live(run, channel, device);
        assert.deepEqual(options, [["tw_a", "Studio-A (default)"], ["tw_b", "Studio-B"],
          ["tw_c", "Interface-44k1"]]);
        await sleep(2500);
        const s = await pageStats(run.app);
        assert.ok(s.samples >= 48000, `a second of samples (${s.samples})`);
        const measured = s.crossings / 2;
        assert.ok(Math.abs(measured - hertz) < hertz * 0.05, `${measured} Hz, not ${hertz}`);
        // Amplitude 0.5 (16384); a resampled stream's peaks may ring a little above it,
        // at its start above all (its level is measured by linux.measure.rates).
        assert.ok(s.peak > 15000 && s.peak <= 18000, `amplitude 0.5 (peak ${s.peak})`);
        assert.equal(s.closed, null);
        assert.deepEqual(recording(run.program.pid), [device], "recording from the chosen source");
      } finally {
        await endRun(run);
      }
    });
  }

  test("a source that comes or goes while a picker waits brings a fresh list", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    let module = "";
    try {
      run.app.run(listenToShell);
      await run.app.event((e) => e.type === "listening", { what: "the listener" });
      const t = token();
      let from = run.app.events.length;
      run.app.run(post(devicesMessage(t)));
      assert.deepEqual(await devicesFor(run, t, from), three);
      from = run.app.events.length;
      module = pactl("load-module", "module-remap-source", "source_name=tw_new",
        "master=tw_b_sink.monitor", "source_properties=device.description=Plugged").trim();
      const plugged = await devicesFor(run, t, from);
      assert.deepEqual(plugged.map((d) => d.id), ["tw_a", "tw_b", "tw_c", "tw_new"]);
      from = run.app.events.length;
      pactl("unload-module", module);
      module = "";
      const unplugged = await run.app.event(
        (e) => e.type === "shell" && e.data.startsWith(`devices:${t}:`) &&
          !e.data.includes("tw_new"), { from, what: "the list without the unplugged source" });
      assert.deepEqual(JSON.parse(unplugged.data.slice(`devices:${t}:`.length)), three);
    } finally {
      if (module) pactl("unload-module", module);
      await endRun(run);
    }
  });

  // The session waits for the chosen source (linux.interface shows the end after
  // the wait): released at once, back on that same source when it is loaded again.
  test("a chosen source unplugged during a session is released and taken again", async () => {
    const load = () => pactl("load-module", "module-remap-source", "source_name=tw_unplug",
      "master=tw_b_sink.monitor", "source_properties=device.description=Unplug-Me").trim();
    let module = load();
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      await live(run, 1, "tw_unplug");
      assert.deepEqual(recording(run.program.pid), ["tw_unplug"]);
      pactl("unload-module", module);
      module = "";
      await until(() => recording(run.program.pid).length === 0, "the stream to go");
      const before = await pageStats(run.app);
      assert.ok(before.blocks > 0, "blocks came before the unplug");
      await sleep(2000);
      assert.equal(run.app.events.find((e) => e.type === "closed"), undefined,
        "the session waits for its source");
      module = load();
      await until(() => recording(run.program.pid).length === 1, "the stream to come back");
      assert.deepEqual(recording(run.program.pid), ["tw_unplug"], "the same source, no other");
      const end = Date.now() + 20000;
      for (let s = before; s.blocks <= before.blocks + 100; s = await pageStats(run.app)) {
        assert.ok(Date.now() < end, `blocks after the return: ${s.blocks}, ${before.blocks} before`);
        await sleep(200);
      }
      assert.equal(run.app.events.find((e) => e.type === "closed"), undefined);
    } finally {
      if (module) pactl("unload-module", module);
      await endRun(run);
    }
  });

  // The ids an "open" may name are the ones the list holds now: nothing else is
  // recorded, and no box asks about it.
  test("an open naming no listed source ends with device, no box and no stream", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      run.app.run(listenToShell);
      await run.app.event((e) => e.type === "listening", { what: "the listener" });
      const sources = pactl("list", "short", "sources");
      assert.match(sources, /\ttw_b_sink\.monitor\t/, "the monitor exists on the server");
      for (const id of ["tw_nowhere", "tw_b_sink.monitor", "@DEFAULT_MONITOR@", "@DEFAULT_SOURCE@",
                        "0", "1", "TW_A", " tw_a"]) {
        const t = token();
        const from = run.app.events.length;
        run.app.run(post(openWith(t, id)));
        const closed = await run.app.event(
          (e) => e.type === "shell" && e.data.startsWith(`closed:${t}:`), { from, what: id });
        assert.equal(closed.data, `closed:${t}:device`, id);
        assert.deepEqual(await run.program.boxes(), [], `no box for ${id}`);
        assert.deepEqual(recording(run.program.pid), [], `nothing recorded for ${id}`);
      }
      // A listed source the page never asked about: the box asks, naming it.
      const t = token();
      const from = run.app.events.length;
      run.app.run(post(openWith(t, "tw_b")));
      const [box] = await run.program.boxesUntil(1);
      await run.program.answer(box, "no");
      const closed = await run.app.event(
        (e) => e.type === "shell" && e.data.startsWith(`closed:${t}:`), { from, what: "the no" });
      assert.equal(closed.data, `closed:${t}:cancel`);
    } finally {
      await endRun(run);
    }
  });

  test("odd source names reach the list and the picker cleaned, as text", async () => {
    const odd = {
      tw_markup: "<b>Bold</b> &amp; \u202Eevil\tTab \\\"q\\\"",
      tw_lines: "two\nlines",
      tw_long: "L".repeat(1000),
    };
    const modules = [];
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      for (const [id, name] of Object.entries(odd)) {
        modules.push(pactl("load-module", "module-remap-source", `source_name=${id}`,
          "master=tw_b_sink.monitor", `source_properties="device.description='${name}'"`).trim());
      }
      run.app.run(listenToShell);
      await run.app.event((e) => e.type === "listening", { what: "the listener" });
      const t = token();
      const from = run.app.events.length;
      run.app.run(post(devicesMessage(t)));
      const list = await devicesFor(run, t, from);
      const names = Object.fromEntries(list.map((d) => [d.id, d.name]));
      // PipeWire's Pulse server keeps the argument's backslashes in the name it
      // holds (pactl shows them too); PulseAudio takes them as escapes.
      const markup = process.env.TONEWICK_STACK === "pipewire"
        ? '<b>Bold</b> &amp; evilTab \\"q\\"' : '<b>Bold</b> &amp; evilTab "q"';
      assert.equal(names.tw_markup, markup);
      assert.equal(names.tw_lines, "twolines");
      assert.equal(names.tw_long, "L".repeat(128));
      // The picker shows each as the text it is: no element made of a name.
      run.app.run(`
        thInstrument.open({ ready: () => false, block: () => true, closed: () => {} });
        const dialog = document.querySelector("dialog");
        const wait = () => {
          const device = dialog.querySelector("select[name=device]");
          if (!device) return setTimeout(wait, 50);
          report({ type: "picker", options: [...device.options].map((o) => o.textContent),
                   bold: dialog.querySelectorAll("b").length });
          thInstrument.stop();
        };
        wait();`);
      const picker = await run.app.event((e) => e.type === "picker", { what: "the picker" });
      assert.equal(picker.bold, 0);
      assert.ok(picker.options.includes(markup), picker.options.join("|"));
      assert.ok(picker.options.includes("twolines"));
    } finally {
      for (const m of modules) pactl("unload-module", m);
      await endRun(run);
    }
  });

  test("screenshots: the device picker and the consent box naming the device", async () => {
    const shots = process.env.TONEWICK_LINUX_SCREENSHOTS;
    mkdirSync(shots, { recursive: true });
    const run = await startRun({ env: { PULSE_SERVER: server } });
    try {
      run.app.run(`
        thInstrument.open({ ready: () => false, block: () => true,
          closed: (reason) => report({ type: "closed", reason }) });
        const dialog = document.querySelector("dialog");
        const wait = () => {
          const device = dialog.querySelector("select[name=device]");
          if (!device) return setTimeout(wait, 50);
          device.value = "tw_c";
          device.dispatchEvent(new Event("change"));
          dialog.querySelector("select[name=channel]").value = "2";
          report({ type: "picker" });
        };
        wait();`);
      await run.app.event((e) => e.type === "picker", { what: "the device picker" });
      await sleep(300);
      await run.program.screenshot(path.join(shots, "linux-device-picker.png"));
      run.app.run(`document.querySelector("dialog form").requestSubmit()`);
      const [box] = await run.program.boxesUntil(1);
      await sleep(300);
      await run.program.screenshot(path.join(shots, "linux-device-consent.png"));
      await run.program.answer(box, "no");
      const closed = await run.app.event((e) => e.type === "closed", { what: "the cancel" });
      assert.equal(closed.reason, "");
    } finally {
      await endRun(run);
    }
  });
});
