// The development host: Tonewick.exe under Wine with the stand-in browser control,
// and Chromium behind it through the bridge, serving the stand-in application.
import { Bridge, defaultAppURL, launchChromium } from "./bridge.mjs";
import { StandInProgram, serve } from "./program.mjs";
import { start } from "../../tests/integration/lib/tonewick.mjs";

// The program runs until its window closes; launch.exe's longest wait.
const forever = 4294967295;

// options:
//   args      the program's command-line arguments (an invitation link)
//   lang      the Unix locale or "en", "ko", "ja" for Wine: the program's languages
//   locale    the stand-in application's first locale
//   headless  Chromium without a window (default: when DISPLAY is not set)
//   appURL    the origin the program was built for (TONEWICK_APP_URL, else the default)
//   set       the program's environment (default: Wine's own LOCALAPPDATA)
//   timeout   the program is ended after this many ms (default: never)
//   onCall    sees every program call
export async function startHost(options = {}) {
  const {
    args = [],
    lang = "en",
    locale = "en",
    headless = !process.env.DISPLAY,
    appURL = process.env.TONEWICK_APP_URL || defaultAppURL,
    set = {},
    timeout = forever,
    onCall,
  } = options;
  const errors = [];
  const browser = await launchChromium({ headless });
  let run;
  try {
    run = await start({ args, lang, set, timeout });
  } catch (e) {
    await browser.close();
    throw e;
  }
  const bridge = new Bridge(browser, new StandInProgram(run.standin), { appURL, locale });
  // After the program has gone, its link refuses every command: not worth a report.
  const onError = (e) => {
    if (!run.standin.closed) errors.push(e);
  };
  bridge.on("error", onError);
  await bridge.start();
  serve(run.standin, bridge, { onCall, onError });
  return {
    browser,
    run,
    bridge,
    page: bridge.page,
    errors,
    appURL,
    // Ends the program (if it still runs) and the browser.
    async stop() {
      await run.stop();
      await bridge.close();
      await browser.close();
    },
  };
}

// In the open picker, the device whose name starts with name (the demo interface
// of scripts/run.sh, TONEWICK_DEMO_DEVICE), when the shell listed devices and a
// name is given; then channel. Gives the devices listed (none: the default
// device's picker) and the chosen device's channel count.
export async function choose(page, name, channel) {
  await page.waitForSelector("dialog select[name=device]", { timeout: 1500 }).catch(() => {});
  const listed = await page.evaluate((wanted) => {
    const devices = document.querySelector("dialog[open] select[name=device]");
    if (!devices) return [];
    const option = [...devices.options].find((o) => wanted && o.text.startsWith(wanted));
    if (wanted && !option) throw new Error(`no device ${wanted} in ${[...devices.options].map((o) => o.text)}`);
    if (option) {
      devices.value = option.value;
      devices.dispatchEvent(new Event("change"));
    }
    return [...devices.options].map((o) => o.text);
  }, name || "");
  await page.selectOption("dialog select[name=channel]", String(channel));
  const channels = await page.evaluate(() => document.querySelector("dialog[open] select[name=channel]").length);
  return { devices: listed, channels };
}
