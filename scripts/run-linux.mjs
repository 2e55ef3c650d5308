// The Linux program for a person (scripts/run.sh), against the development host's
// stand-in application (devhost/lib/webapp.mjs: rooms, the picker, consent, live
// level and waveform, "Join by link") served over HTTPS from this machine, or
// against the real application:
//   node scripts/run-linux.mjs run <standin yes|no> <link or "">
//     until its window closes
//   node scripts/run-linux.mjs tour <shots folder> <link or "">
//     the six steps of scripts/run.sh --windows, one screenshot each
//   node scripts/run-linux.mjs measure <seconds>
//     streams that long and prints the figures scripts/run.sh --windows --measure prints
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { otherPage, rooms, webappPage } from "../devhost/lib/webapp.mjs";
import { messageEnds, printStreamFigures } from "../devhost/lib/stream-figures.mjs";
import { App, appURL } from "../tests/linux/lib/app.mjs";
import { Program, sleep } from "../tests/linux/lib/program.mjs";

const [mode, ...rest] = process.argv.slice(2);
const language = (process.env.LANGUAGE || process.env.LANG || "en").split(/[.:_]/)[0] || "en";
const env = { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER || process.env.PULSE_SERVER || "" };

const documents = {
  "/": webappPage({ locale: ["ko", "ja"].includes(language) ? language : "en" }),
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

// Opens an instrument session on channel 2 through the picker; leaves the consent box open.
const pickChannel2 = `document.getElementById("connect").click();
  await new Promise((r) => setTimeout(r, 300));
  const dialog = document.querySelector("dialog[open]");
  if (!dialog) throw new Error("no picker");
  dialog.querySelector("select").value = "2";
  return true;`;
const submitPicker = `document.querySelector("dialog[open] button[type=submit]").click(); return true;`;

async function consentYes(program) {
  const [box] = await program.boxesUntil(1);
  if (!box) throw new Error("no consent box appeared");
  return box;
}

async function tour(dir, link) {
  mkdirSync(dir, { recursive: true });
  const steps = [];
  const { app, program, stop } = await start(true, link);
  const shot = async (name, what) => {
    await sleep(700); // the web view paints what the step changed
    await program.screenshot(path.join(dir, name));
    steps.push(`${name}: ${what}`);
    console.log(`  ${name}  ${what}`);
  };
  try {
    await shot("1-application.png", `the stand-in application at ${appURL}`);

    await inPage(app, pickChannel2, "the channel picker");
    await shot("2-picker.png", "Connect instrument: the channel picker, channel 2 chosen");
    await inPage(app, submitPicker, "the picker's submit");

    const box = await consentYes(program);
    await shot("3-consent.png", "the consent box over Tonewick's window, answered Yes");
    await program.answer(box, "yes");

    await until(app, "window.devhost.ready !== null && window.devhost.blocks > 1000", "1000 blocks");
    await shot("4-live.png", "the live view: level, the last 50 ms, blocks and gaps");

    await inPage(app, `document.querySelector("#practice + button").click();
      await new Promise((r) => setTimeout(r, 300));
      const input = document.querySelector("dialog[open] input[type=url]");
      if (!input) throw new Error("no Join by link dialog");
      input.value = ${JSON.stringify(`${appURL}#${rooms[1].id}`)};
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;`, "the Join by link dialog");
    await shot("5-join.png", "Join by link");
    await inPage(app, `document.querySelector("dialog[open] button.primary").click(); return true;`,
                 "Join by link's button");
    await until(app, `document.getElementById("room").dataset.id === ${JSON.stringify(rooms[1].id)}`,
                "the joined room");
    const href = await inPage(app, "return location.href;", "the address");
    await shot("6-joined.png", `room changed without a reload, still streaming: ${href}`);

    const live = await inPage(app, `return { blocks: window.devhost.blocks,
      gaps: window.devhost.gaps.length, loads: window.devhost.loads,
      missing: window.devhost.gaps.reduce((n, g) => n + g.missing, 0) };`, "the figures");
    console.log(`Blocks received: ${live.blocks}, gaps: ${live.gaps} (${live.missing} blocks missing); ` +
                `document loads: ${live.loads}.`);
  } finally {
    writeFileSync(path.join(dir, "steps.txt"), steps.join("\n") + "\n");
    await stop();
  }
  console.log(`Screenshots are in ${dir}`);
}

async function measure(seconds) {
  const { app, program, stop } = await start(true, "");
  try {
    await inPage(app, pickChannel2, "the channel picker");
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
    // record comes in parts.
    live.arrivals = [];
    for (let part; (part = await inPage(app, `return window.devhost.arrivals(${live.arrivals.length})
        .slice(0, 2000);`, "the arrival record")).length > 0; )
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
