// The development host's command (scripts/run.sh prepares the build, the audio
// server and the display, then runs this):
//   node devhost/run.mjs [--locale L] [--lang L] [--shots DIR] [LINK]
// With --shots, Chromium runs headless and a short tour is taken and written down,
// one screenshot per step (with Wine's screen, TONEWICK_SCREEN, Tonewick's window
// with the page laid into it, cropped to the window and its box): the application, the channel picker, the consent box
// (its text, and Tonewick's window under Wine with the page behind the box when
// scripts/run.sh gave Wine's screen; answered Yes), the live
// view, a room joined by link. Without it the
// page opens in a Chromium window and runs until Tonewick's window is closed.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import { Worker } from "node:worker_threads";
import { execFile } from "node:child_process";
import { rm, writeFile } from "node:fs/promises";
import { choose, startHost } from "./lib/host.mjs";
import { locales, rooms } from "./lib/webapp.mjs";

const execFileAsync = promisify(execFile);

const usage = `usage: node devhost/run.mjs [--locale L] [--lang L] [--shots DIR] [LINK]
  --locale L   the application's first locale: ${locales.join(", ")} (default en)
  --lang L     the program's Windows language: en, ko, ja or a Unix locale (default en)
  --shots DIR  headless: take the tour and write a screenshot of each step into DIR
  LINK         an invitation link, e.g. tonewick://join/${rooms[0].id}`;

function options() {
  try {
    const { values, positionals } = parseArgs({
      options: {
        locale: { type: "string", default: "en" },
        lang: { type: "string", default: "en" },
        shots: { type: "string" },
        help: { type: "boolean", short: "h" },
      },
      allowPositionals: true,
    });
    if (values.help) {
      console.log(usage);
      process.exit(0);
    }
    if (!locales.includes(values.locale)) throw new Error(`unknown locale ${values.locale}`);
    return { ...values, args: positionals };
  } catch (e) {
    console.error(`${e.message}\n${usage}`);
    process.exit(2);
  }
}

const opts = options();

async function interactive() {
  const host = await startHost({ args: opts.args, lang: opts.lang, locale: opts.locale, headless: false });
  console.log("Tonewick is running with the stand-in application in Chromium.");
  console.log("Answer the consent question in Tonewick's window; close that window (or press Ctrl+C) to stop.");
  const stop = async () => {
    await host.stop().catch(() => {});
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  host.page.on("close", stop);
  const status = await host.run.exited;
  console.log(`Tonewick exited with status ${status.status}.`);
  await stop();
}

// Wine's windows on its display named "Tonewick" (the program's window and its
// box), each with its client area and its frame (_NET_FRAME_EXTENTS of the
// window manager), largest first. Everything here runs as child processes: the
// bridge on this thread carries the stream meanwhile.
const x11 = async (cmd, args) => {
  try {
    const env = { ...process.env, DISPLAY: process.env.TONEWICK_XVFB_DISPLAY };
    return (await execFileAsync(cmd, args, { env, encoding: "utf8" })).stdout;
  } catch (_) {
    return "";
  }
};

async function wineWindows() {
  const ids = (await x11("xdotool", ["search", "--all", "--onlyvisible", "--name", "^Tonewick$"]))
    .split("\n").filter(Boolean);
  const found = await Promise.all(ids.map(async (id) => {
    const info = await x11("xwininfo", ["-id", id]);
    const field = (name) => Number((info.match(new RegExp(`${name}:\\s+(-?\\d+)`)) || [0, 0])[1]);
    const m = (await x11("xprop", ["-id", id, "_NET_FRAME_EXTENTS"])).match(/= (\d+), (\d+), (\d+), (\d+)/);
    const [l, r, t, b] = m ? m.slice(1).map(Number) : [0, 0, 0, 0];
    const client = { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), w: field("Width"),
                     h: field("Height") };
    return { id, client, frame: { x: client.x - l, y: client.y - t, w: client.w + l + r, h: client.h + t + b } };
  }));
  return found.filter((w) => w.client.w > 1 && w.client.h > 1).sort((a, b) => b.client.w * b.client.h -
                                                                       a.client.w * a.client.h);
}

// Wine's screen (Xvfb's XWD image) as a PNG file, converted on a worker thread:
// the conversion takes a while, and this thread carries the stream.
function screenToPng(from, to) {
  const code = `
    const { workerData, parentPort } = require("node:worker_threads");
    const { readFileSync, writeFileSync } = require("node:fs");
    import(workerData.module).then(({ xwdToPng }) => {
      writeFileSync(workerData.to, xwdToPng(readFileSync(workerData.from)));
      parentPort.postMessage("done");
    });`;
  const module = new URL("./lib/xwd.mjs", import.meta.url).href;
  return new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData: { from, to, module } });
    worker.once("message", resolve);
    worker.once("error", reject);
    worker.once("exit", (c) => (c === 0 ? resolve() : reject(new Error(`the screen's conversion ended with ${c}`))));
  });
}

// A step as the user sees it: Wine's screen, with the page (which the stand-in
// browser control shows in Chromium, not in Wine's window) laid into the
// program's window, any box on top, cropped to the window and its box.
async function windowShot(file, pagePng) {
  const screen = `${file}.screen.png`;
  const pageFile = `${file}.page.png`;
  // Wine places the box by its own rule (under Xvfb, in the screen's bottom-right
  // corner), not over its window as Windows does: the box is moved there first.
  let [main, ...boxes] = await wineWindows();
  if (main && boxes.length > 0) {
    for (const b of boxes) {
      const x = Math.round(main.frame.x + (main.frame.w - b.frame.w) / 2);
      const y = Math.round(main.frame.y + (main.frame.h - b.frame.h) / 2);
      await x11("xdotool", ["windowmove", b.id, String(x), String(y)]); // else left where Wine put it
    }
    await new Promise((r) => setTimeout(r, 500)); // Wine repaints the moved box
    [main, ...boxes] = await wineWindows();
  }
  await screenToPng(process.env.TONEWICK_SCREEN, screen);
  await writeFile(pageFile, pagePng);
  try {
    if (!main) {
      await execFileAsync("convert", [screen, file]);
      return;
    }
    const all = [main, ...boxes].map((w) => w.frame);
    const x0 = Math.max(0, Math.min(...all.map((f) => f.x)));
    const y0 = Math.max(0, Math.min(...all.map((f) => f.y)));
    const w = Math.max(...all.map((f) => f.x + f.w)) - x0;
    const h = Math.max(...all.map((f) => f.y + f.h)) - y0;
    const c = main.client;
    // The page under the box; the box (and its frame) from the screen over it.
    const args = [screen, "(", pageFile, "-resize", `${c.w}x${c.h}!`, ")", "-geometry",
                  `+${c.x}+${c.y}`, "-composite"];
    for (const b of boxes) {
      args.push("(", screen, "-crop", `${b.frame.w}x${b.frame.h}+${b.frame.x}+${b.frame.y}`, "+repage",
                ")", "-geometry", `+${b.frame.x}+${b.frame.y}`, "-composite");
    }
    args.push("-crop", `${w}x${h}+${x0}+${y0}`, "+repage", file);
    await execFileAsync("convert", args);
  } finally {
    await rm(screen, { force: true });
    await rm(pageFile, { force: true });
  }
}

async function tour(dir) {
  mkdirSync(dir, { recursive: true });
  const steps = [];
  const host = await startHost({ args: opts.args, lang: opts.lang, locale: opts.locale, headless: true });
  const { page } = host;
  const framed = process.env.TONEWICK_SCREEN && existsSync(process.env.TONEWICK_SCREEN);
  // Marks: [step, the last block number the page had then], for the gaps' steps.
  const marks = [];
  const mark = async (label) => marks.push([label, await page.evaluate(() => window.devhost.lastSeq)]);
  const shot = async (name, what) => {
    await mark(`the screenshot ${name}`);
    if (framed) await windowShot(path.join(dir, name), await page.screenshot());
    else await page.screenshot({ path: path.join(dir, name) });
    steps.push(`${name}: ${what}`);
    console.log(`  ${name}  ${what}`);
  };
  try {
    await page.waitForFunction(() => window.devhost && document.readyState === "complete", null, {
      timeout: 60000,
    });
    await shot("1-application.png", `the stand-in application at ${page.url()}`);

    await page.click("#connect");
    // The shell's device list replaces the picker within 1 s when it comes.
    const demo = process.env.TONEWICK_DEMO_DEVICE || "";
    const picked = await choose(page, demo, 2);
    const listed = picked.devices.length ? `devices ${picked.devices.join(", ")}` : "the default device only";
    await shot("2-picker.png", `Connect instrument: the device picker (${listed}), ` +
                               `${demo || "the default device"} channel 2 of ${picked.channels} chosen`);
    await page.click("dialog button[type=submit]");

    const [box] = await host.run.boxes({ wait: 20000 });
    if (!box) throw new Error("no consent box appeared");
    writeFileSync(path.join(dir, "3-consent.json"), JSON.stringify(box, null, 2) + "\n");
    steps.push("3-consent.json: the consent box, answered Yes");
    console.log(`  3-consent.json  the consent box: ${JSON.stringify(box.text)}; answered Yes`);
    if (framed) {
      await windowShot(path.join(dir, "3-consent.png"), await page.screenshot());
      steps.push("3-consent.png: Tonewick's window under Wine with the page behind the consent box");
      console.log("  3-consent.png  Tonewick's window under Wine: the page behind the consent box");
    }
    await host.run.press(6);

    await page.waitForFunction(() => window.devhost.ready !== null, null, { timeout: 20000 });
    await mark("streaming");
    await page.waitForFunction(() => window.devhost.blocks > 1000, null, { timeout: 20000 });
    await shot("4-live.png", "the live view: level, the last 50 ms, blocks and gaps");

    await mark("opening Join by link");
    await page.click("#practice + button");
    await page.fill("dialog input[type=url]", `https://app.tonehall.com/#${rooms[1].id}`);
    await shot("5-join.png", "Join by link");
    await mark("joining");
    await page.click("dialog button.primary");
    await page.waitForFunction((id) => document.getElementById("room").dataset.id === id, rooms[1].id);
    await mark("joined");
    await shot("6-joined.png", `room changed without a reload, still streaming: ${page.url()}`);

    const live = await page.evaluate(() => ({
      blocks: window.devhost.blocks,
      gaps: window.devhost.gaps,
      missing: window.devhost.gaps.reduce((n, g) => n + g.missing, 0),
    }));
    console.log(`Blocks received: ${live.blocks}, gaps: ${live.gaps.length} (${live.missing} blocks missing).`);
    for (const g of live.gaps) {
      let at = "in the stream's first seconds, before the live step";
      for (const [label, seq] of marks) if (seq !== null && seq <= g.after) at = label;
      console.log(`  gap after block ${g.after}: ${g.missing} missing, ${at}`);
    }
  } finally {
    writeFileSync(path.join(dir, "steps.txt"), steps.join("\n") + "\n");
    await host.stop();
  }
  console.log(`Screenshots are in ${dir}`);
}

if (opts.shots) await tour(path.resolve(opts.shots));
else await interactive();
