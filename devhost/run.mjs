// The development host's command (scripts/run.sh prepares the build, the audio
// server and the display, then runs this):
//   node devhost/run.mjs [--locale L] [--lang L] [--shots DIR] [LINK]
// With --shots, Chromium runs headless and a short tour is taken and written down,
// one screenshot per step: the application, the channel picker, the consent box
// (its text, and Wine's screen when scripts/run.sh gave one; answered Yes), the live
// view, a room joined by link. Without it the
// page opens in a Chromium window and runs until Tonewick's window is closed.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import { startHost } from "./lib/host.mjs";
import { locales, rooms } from "./lib/webapp.mjs";
import { xwdToPng } from "./lib/xwd.mjs";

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

async function tour(dir) {
  mkdirSync(dir, { recursive: true });
  const steps = [];
  const host = await startHost({ args: opts.args, lang: opts.lang, locale: opts.locale, headless: true });
  const { page } = host;
  const shot = async (name, what) => {
    await page.screenshot({ path: path.join(dir, name) });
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
    await page.waitForSelector("dialog select[name=device]", { timeout: 1500 }).catch(() => {});
    await page.selectOption("dialog select[name=channel]", "2");
    await shot("2-picker.png", "Connect instrument: the channel picker, channel 2 chosen");
    await page.click("dialog button[type=submit]");

    const [box] = await host.run.boxes({ wait: 20000 });
    if (!box) throw new Error("no consent box appeared");
    writeFileSync(path.join(dir, "3-consent.json"), JSON.stringify(box, null, 2) + "\n");
    steps.push("3-consent.json: the consent box, answered Yes");
    console.log(`  3-consent.json  the consent box: ${JSON.stringify(box.text)}; answered Yes`);
    if (process.env.TONEWICK_SCREEN && existsSync(process.env.TONEWICK_SCREEN)) {
      writeFileSync(path.join(dir, "3-consent.png"), xwdToPng(readFileSync(process.env.TONEWICK_SCREEN)));
      steps.push("3-consent.png: Wine's screen with Tonewick's window and the consent box");
      console.log("  3-consent.png  Wine's screen: Tonewick's window and the consent box");
    }
    await host.run.press(6);

    await page.waitForFunction(() => window.devhost.ready !== null, null, { timeout: 20000 });
    await page.waitForFunction(() => window.devhost.blocks > 1000, null, { timeout: 20000 });
    await shot("4-live.png", "the live view: level, the last 50 ms, blocks and gaps");

    await page.click("#practice + button");
    await page.fill("dialog input[type=url]", `https://app.tonehall.com/#${rooms[1].id}`);
    await shot("5-join.png", "Join by link");
    await page.click("dialog button.primary");
    await page.waitForFunction((id) => document.getElementById("room").dataset.id === id, rooms[1].id);
    await shot("6-joined.png", `room changed without a reload, still streaming: ${page.url()}`);

    const live = await page.evaluate(() => ({
      blocks: window.devhost.blocks,
      gaps: window.devhost.gaps.length,
      missing: window.devhost.gaps.reduce((n, g) => n + g.missing, 0),
    }));
    console.log(`Blocks received: ${live.blocks}, gaps: ${live.gaps} (${live.missing} blocks missing).`);
  } finally {
    writeFileSync(path.join(dir, "steps.txt"), steps.join("\n") + "\n");
    await host.stop();
  }
  console.log(`Screenshots are in ${dir}`);
}

if (opts.shots) await tour(path.resolve(opts.shots));
else await interactive();
