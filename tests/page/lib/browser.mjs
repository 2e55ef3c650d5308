// Launches Debian's Chromium headless for one test file, and names the folder that
// screenshots go to.
import { accessSync, constants, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const chromiumFlags = [
  "--headless=new",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// CHROMIUM overrides; otherwise the first "chromium" on PATH.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error("chromium not found on PATH; install Debian's chromium or set CHROMIUM");
}

// Chromium's sandbox cannot run as root; Playwright passes --no-sandbox unless
// chromiumSandbox is true, so keep the sandbox for every other user. With a window
// (headless false) for watching the development host.
export function launchBrowser({ headless = true } = {}) {
  return chromium.launch({
    executablePath: findChromium(),
    headless,
    chromiumSandbox: process.getuid?.() !== 0,
    args: headless ? chromiumFlags : chromiumFlags.filter((f) => !f.startsWith("--headless")),
  });
}

export function screenshotPath(name) {
  const dir = process.env.TONEWICK_PAGE_SCREENSHOTS ?? path.join(tmpdir(), "tonewick-page-screenshots");
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
