// The Linux program for a person (scripts/run.sh), against the development host's
// stand-in application (devhost/lib/webapp.mjs: rooms, the picker, consent, live
// level and waveform, "Join by link") served over HTTPS from this machine, or
// against the real application:
//   node scripts/run-linux.mjs run <standin yes|no> <link or "">
//     until its window closes
//   node scripts/run-linux.mjs tour <shots folder> <link or "">
//     the six steps of scripts/run.sh --windows, one screenshot each, cropped to
//     the program's window and its box, then the stream's blocks and gaps, each
//     gap by the step it fell in
//   node scripts/run-linux.mjs measure <seconds>
//     streams that long and prints the figures scripts/run.sh --windows --measure prints
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { locales, otherPage, rooms, webappPage } from "../devhost/lib/webapp.mjs";
import { messageEnds, printStreamFigures } from "../devhost/lib/stream-figures.mjs";
import { App, appURL } from "../tests/linux/lib/app.mjs";
import { Program, sleep } from "../tests/linux/lib/program.mjs";

const [mode, ...rest] = process.argv.slice(2);
// --lang xx-YY (scripts/run.sh): the program's language as a Unix one (xx_YY),
// the page's the stand-in's locale of that tag, else of its language, else en.
const tag = process.env.TONEWICK_LANG || "en-US";
const language = tag.replace("-", "_");
const locale = locales.includes(tag) ? tag : locales.includes(tag.split("-")[0]) ? tag.split("-")[0] : "en";
const env = { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER || process.env.PULSE_SERVER || "" };
const run = promisify(execFile);

const documents = {
  "/": webappPage({ locale }),
  "/check.html": otherPage("Check"),
  "/account-info.html": otherPage("Account"),
};

// Runs code in the page and gives what it reports as { type: "result", value }.
let asked = 0;
async function inPage(app, code, what, limit = 60000) {
  const id = ++asked;
  const from = app.events.length;
  app.run(`return (async () => {
    try {
      report({ type: "result", id: ${id}, value: await (async () => { ${code} })() });
    } catch (e) {
      report({ type: "result", id: ${id}, error: String(e) });
    }
  })();`);
  const r = await app.event((e) => e.type === "result" && e.id === id, { from, what, limit });
  if (r.error) throw new Error(`${what}: ${r.error}`);
  return r.value;
}

// Waits in the page until the expression holds.
const until = (app, expression, what, limit = 60000) =>
  inPage(app, `const end = Date.now() + ${limit};
    while (!(${expression})) {
      if (Date.now() > end) throw new Error("not within ${limit / 1000} s");
      await new Promise((r) => setTimeout(r, 50));
    }
    return true;`, what, limit + 5000);

async function start(standin, link) {
  const app = standin ? await App.start({ documents }) : null;
  const program = await Program.start(app, { args: link ? [link] : [], env, language });
  const stop = async () => {
    await program.stop();
    if (app) await app.close();
  };
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => stop().then(() => process.exit(130)));
  try {
    await program.mainWindow();
    if (app) {
      await app.event((e) => e.type === "load", { what: "the first page", limit: 60000 });
      await until(app, `window.devhost && document.readyState === "complete"`, "the application");
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return { app, program, stop };
}

// Opens an instrument session through the picker on channel 2 of the device named
// (the default device when the shell lists none, or none is named); leaves the
// picker open. The shell's device list replaces the picker within 1 s.
const pickChannel2 = (device = "") => `document.getElementById("connect").click();
  const end = Date.now() + 1500;
  while (!document.querySelector("dialog[open] select[name=device]") && Date.now() < end)
    await new Promise((r) => setTimeout(r, 50));
  const dialog = document.querySelector("dialog[open]");
  if (!dialog) throw new Error("no picker");
  const devices = dialog.querySelector("select[name=device]");
  const wanted = ${JSON.stringify(device)};
  if (devices && wanted) {
    const option = [...devices.options].find((o) => o.text.startsWith(wanted));
    if (!option) throw new Error("no device " + wanted + " in " + [...devices.options].map((o) => o.text));
    devices.value = option.value;
    devices.dispatchEvent(new Event("change"));
  }
  dialog.querySelector("select[name=channel]").value = "2";
  return { devices: devices ? [...devices.options].map((o) => o.text) : [],
           channels: dialog.querySelector("select[name=channel]").length };`;
const submitPicker = `document.querySelector("dialog[open] button[type=submit]").click(); return true;`;

async function consentYes(program) {
  const [box] = await program.boxesUntil(1);
  if (!box) throw new Error("no consent box appeared");
  return box;
}

// The part of the screen a window takes with its frame (the window manager's
// _NET_FRAME_EXTENTS: left, right, top, bottom), in root coordinates.
async function frameOf(id) {
  const xenv = { ...process.env, DISPLAY: process.env.TONEWICK_XVFB_DISPLAY };
  const { stdout } = await run("xwininfo", ["-id", id], { env: xenv });
  const field = (name) => Number(stdout.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  let [left, right, top, bottom] = [0, 0, 0, 0];
  try {
    const { stdout: p } = await run("xprop", ["-id", id, "_NET_FRAME_EXTENTS"], { env: xenv });
    const m = p.match(/= (\d+), (\d+), (\d+), (\d+)/);
    if (m) [left, right, top, bottom] = m.slice(1).map(Number);
  } catch (_) {
    // no window manager: the bare window
  }
  return { x: field("Absolute upper-left X") - left, y: field("Absolute upper-left Y") - top,
           w: field("Width") + left + right, h: field("Height") + top + bottom };
}

// A screenshot of the screen cropped to the windows given (the main window and
// its box) with their frames.
async function cropped(file, ids) {
  const boxes = await Promise.all(ids.map(frameOf));
  const x = Math.max(0, Math.min(...boxes.map((b) => b.x)));
  const y = Math.max(0, Math.min(...boxes.map((b) => b.y)));
  const w = Math.max(...boxes.map((b) => b.x + b.w)) - x;
  const h = Math.max(...boxes.map((b) => b.y + b.h)) - y;
  await run("import", ["-display", process.env.TONEWICK_XVFB_DISPLAY, "-window", "root",
                       "-crop", `${w}x${h}+${x}+${y}`, "+repage", file]);
}

// The stream's gaps, each with the step it fell in: marks are [label, last block
// number seen then] in order; a gap after block n falls between the last mark at
// or before n and the next.
function gapsBySteps(gaps, marks) {
  return gaps.map((g) => {
    let at = "in the stream's first seconds, before the live step";
    for (const [label, seq] of marks) if (seq !== null && seq <= g.after) at = label;
    return { ...g, at };
  });
}

async function tour(dir, link) {
  mkdirSync(dir, { recursive: true });
  const steps = [];
  const marks = [];
  const { app, program, stop } = await start(true, link);
  const mark = async (label) =>
    marks.push([label, await inPage(app, "return window.devhost.lastSeq;", "the last block")]);
  const shot = async (name, what) => {
    await sleep(700); // the web view paints what the step changed
    await mark(`the screenshot ${name}`);
    await cropped(path.join(dir, name), [program.main, ...(await program.boxes())]);
    steps.push(`${name}: ${what}`);
    console.log(`  ${name}  ${what}`);
    await mark(`after the screenshot ${name}`);
  };
  try {
    await shot("1-application.png", `the stand-in application at ${appURL}`);

    const picked = await inPage(app, pickChannel2(process.env.TONEWICK_DEMO_DEVICE || ""),
                                "the device picker");
    const listed = picked.devices.length ? `devices ${picked.devices.join(", ")}` : "the default device only";
    await shot("2-picker.png", `Connect instrument: the device picker (${listed}), ` +
                               `${process.env.TONEWICK_DEMO_DEVICE || "the default device"} channel 2 ` +
                               `of ${picked.channels} chosen`);
    await inPage(app, submitPicker, "the picker's submit");

    const box = await consentYes(program);
    await shot("3-consent.png", "the consent box over Tonewick's window, answered Yes");
    await program.answer(box, "yes");

    await until(app, "window.devhost.ready !== null && window.devhost.blocks > 1000", "1000 blocks");
    await mark("streaming");
    await shot("4-live.png", "the live view: level, the last 50 ms, blocks and gaps");

    await mark("opening Join by link");
    await inPage(app, `document.querySelector("#practice + button").click();
      await new Promise((r) => setTimeout(r, 300));
      const input = document.querySelector("dialog[open] input[type=url]");
      if (!input) throw new Error("no Join by link dialog");
      input.value = ${JSON.stringify(`${appURL}#${rooms[1].id}`)};
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;`, "the Join by link dialog");
    await mark("Join by link open");
    await shot("5-join.png", "Join by link");
    await mark("joining");
    await inPage(app, `document.querySelector("dialog[open] button.primary").click(); return true;`,
                 "Join by link's button");
    await until(app, `document.getElementById("room").dataset.id === ${JSON.stringify(rooms[1].id)}`,
                "the joined room");
    await mark("joined");
    const href = await inPage(app, "return location.href;", "the address");
    await shot("6-joined.png", `room changed without a reload, still streaming: ${href}`);

    await sleep(1000);
    await mark("the end");
    const live = await inPage(app, `return { blocks: window.devhost.blocks, gaps: window.devhost.gaps,
      loads: window.devhost.loads };`, "the figures");
    const missing = live.gaps.reduce((n, g) => n + g.missing, 0);
    console.log(`Blocks received: ${live.blocks}, gaps: ${live.gaps.length} (${missing} blocks missing); ` +
                `document loads: ${live.loads}.`);
    for (const g of gapsBySteps(live.gaps, marks))
      console.log(`  gap after block ${g.after}: ${g.missing} missing, ${g.at}`);
  } finally {
    writeFileSync(path.join(dir, "steps.txt"), steps.join("\n") + "\n");
    await stop();
  }
  console.log(`Screenshots are in ${dir}`);
}

async function measure(seconds) {
  const { app, program, stop } = await start(true, "");
  try {
    await inPage(app, pickChannel2(process.env.TONEWICK_DEMO_DEVICE || ""), "the device picker");
    await inPage(app, submitPicker, "the picker's submit");
    await program.answer(await consentYes(program), "yes");
    await until(app, "window.devhost.blocks > 0", "the first block");
    const web = program.webProcesses().length;
    const before = { ...program.cpu(), node: process.cpuUsage() };
    const started = Date.now();
    console.log(`Streaming for ${seconds} s ...`);
    await sleep(seconds * 1000);
    const elapsed = (Date.now() - started) / 1000;
    const after = program.cpu();
    const node = process.cpuUsage(before.node);
    const live = await inPage(app, `return { blocks: window.devhost.blocks,
      lastSeq: window.devhost.lastSeq, gaps: window.devhost.gaps,
      disorder: window.devhost.disorder };`, "the figures");
    // The page's reports are small requests (at most 64 KB each): the arrival
    // record comes in parts, up to the blocks counted with the figures; the
    // stream goes on meanwhile, and a record read to its moving end would be
    // chased for ever.
    live.arrivals = [];
    for (let part; live.arrivals.length < live.blocks &&
         (part = await inPage(app, `return window.devhost.arrivals(${live.arrivals.length})
           .slice(0, ${Math.min(2000, live.blocks - live.arrivals.length)});`, "the arrival record")).length > 0; )
      live.arrivals.push(...part);
    printStreamFigures({
      elapsed,
      program: "program",
      browser: "WebKit",
      processes: { program: 1, browser: web },
      live,
      points: messageEnds(live.arrivals),
      // Only the stand-in browser control records the program's side of the flow,
      // which the classifier needs; the Linux web view has none.
      explain: null,
      messages: "pcm messages: not recorded (the Linux program runs without the stand-in control)",
      cpu: {
        program: (100 * (after.program - before.program)) / elapsed,
        browser: (100 * (after.webkit - before.webkit)) / elapsed,
        node: ((node.user + node.system) / 1e6 / elapsed) * 100,
      },
    });
  } finally {
    await stop();
  }
}

if (mode === "tour") {
  await tour(path.resolve(rest[0]), rest[1] || "");
} else if (mode === "measure") {
  await measure(Number(rest[0]) || 300);
} else {
  const { program, stop } = await start(rest[0] !== "no", rest[1] || "");
  console.log("Tonewick is running; close its window to end.");
  const exit = await program.exit(24 * 3600 * 1000);
  console.log(`Tonewick exited: ${JSON.stringify(exit)}`);
  await stop();
}
