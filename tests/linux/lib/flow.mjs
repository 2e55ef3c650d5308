// Page-side code the tests send to the stand-in application, and the start of a
// run: the stand-in, the program, its main window and its first page.
import { randomBytes } from "node:crypto";
import { App } from "./app.mjs";
import { Program } from "./program.mjs";

export const token = () => randomBytes(16).toString("hex");
export const openMessage = (t, channel = 1, locale = "en") =>
  JSON.stringify({ op: "open", token: t, locale, channel });

// Starts the stand-in and the program and waits for the first page's load event
// (options.limit for each wait, 60 s unless given).
export async function startRun(options = {}) {
  const app = await App.start();
  const program = await Program.start(app, options);
  const limit = options.limit ?? 60000;
  try {
    await program.mainWindow(limit);
    const load = await app.event((e) => e.type === "load" && e.top, {
      what: "the first page", limit });
    return { app, program, load };
  } catch (e) {
    await program.stop();
    await app.close();
    throw e;
  }
}

export async function endRun({ app, program }) {
  // The stand-in closes whatever the program's end did, or the suite would never
  // exit (its servers keep node alive).
  try {
    await program.stop();
  } finally {
    await app.close();
  }
}

// Every text the shell posts to the page is reported as { type: "shell", data }.
export const listenToShell = `
  if (!window.__listening) {
    window.__listening = true;
    window.chrome.webview.addEventListener("message", (e) =>
      report({ type: "shell", data: e.data }));
  }
  report({ type: "listening" });`;

export const post = (text) => `window.chrome.webview.postMessage(${JSON.stringify(text)});
  report({ type: "posted" });`;

// The application's instrument flow through the page script: open, the channel
// picked in the picker, ready agreed, and every block checked in the page: its
// sequence number, its lateness against a steady 128-frame clock, its level and
// the zero crossings of the first second. stats() reports the figures.
// With device (a source name), the device picker's entry of that id is chosen.
export const instrument = (channel, { stallAt = -1, stallMs = 0, device = null } = {}) => `
  const s = window.__flow = { blocks: 0, first: [], gaps: 0, lost: 0, last: -1, peak: 0,
    crossings: 0, samples: 0, previous: 0, offset: Infinity, late: [], closed: null,
    stalled: false };
  const period = 128 / 48;  // milliseconds per block
  const opened = thInstrument.open({
    ready(info) { report({ type: "ready", info }); return Promise.resolve(true); },
    block(buffer) {
      const now = performance.now();
      const view = new DataView(buffer);
      const seq = view.getUint32(0, true);
      if (s.first.length < 16) s.first.push(seq);
      if (s.last >= 0 && seq !== s.last + 1) { s.gaps++; s.lost += seq - s.last - 1; }
      s.last = seq;
      s.blocks++;
      s.offset = Math.min(s.offset, now - seq * period);
      if (s.blocks % 8 === 0) s.late.push(now - seq * period);
      for (let i = 0; i < 128; i++) {
        const v = view.getInt16(4 + 2 * i, true);
        s.peak = Math.max(s.peak, Math.abs(v));
        if (s.samples < 48000) {
          if ((s.previous < 0) !== (v < 0)) s.crossings++;
          s.previous = v;
          s.samples++;
        }
      }
      if (s.blocks === 1) report({ type: "first-block", seq });
      if (seq === ${stallAt} && !s.stalled) {
        s.stalled = true;
        const until = performance.now() + ${stallMs};
        while (performance.now() < until) {}
        report({ type: "stalled" });
      }
      return true;
    },
    closed(reason) { s.closed = reason; report({ type: "closed", reason }); },
  });
  report({ type: "opened", opened });
  const dialog = document.querySelector("dialog");
  const pick = () => {
    // With a device named, the shell's list first: the picker of devices.
    const device = dialog.querySelector("select[name=device]");
    if (${JSON.stringify(device)} !== null) {
      if (!device) return setTimeout(pick, 50);
      report({ type: "devices", options: [...device.options].map((o) => [o.value, o.textContent]) });
      device.value = ${JSON.stringify(device)};
      device.dispatchEvent(new Event("change"));
    }
    (dialog.querySelector("select[name=channel]") ?? dialog.querySelector("select")).value = "${channel}";
    dialog.querySelector("form").requestSubmit();
  };
  pick();`;

export const stats = `
  const s = window.__flow;
  const late = s.late.map((t) => t - s.offset).sort((a, b) => a - b);
  const at = (q) => late.length ? late[Math.min(late.length - 1, Math.floor(q * late.length))] : null;
  report({ type: "stats", blocks: s.blocks, first: s.first, gaps: s.gaps, lost: s.lost,
    last: s.last, peak: s.peak, crossings: s.crossings, samples: s.samples, closed: s.closed,
    late50: at(0.5), late99: at(0.99), lateMax: late.length ? late[late.length - 1] : null });`;

// Asks the page for its figures and gives them.
export async function pageStats(app) {
  const from = app.events.length;
  app.run(stats);
  return app.event((e) => e.type === "stats", { from, what: "the page's figures" });
}
