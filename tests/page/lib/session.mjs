// Steps of an instrument session driven from a test: the application opens, the
// user picks, the fake shell answers through the webview double.
import assert from "node:assert/strict";
import { lastRandomToken, noDialog, pageMessage, posted, shell, spyOnRandom } from "./harness.mjs";

export const tokenPattern = /^[0-9a-f]{32}$/;

// Opens the picker; gives the token, read from the random bytes the page drew.
export async function openPicker(page) {
  await spyOnRandom(page);
  assert.equal(await page.evaluate(() => window.app.open()), true);
  await page.waitForSelector("dialog[open]");
  return lastRandomToken(page);
}

// Confirms a channel in the picker; checks the exact "open" text.
export async function confirmChannel(page, token, channel, locale) {
  await page.selectOption("dialog select", String(channel));
  await page.click("dialog button.primary");
  await noDialog(page);
  assert.equal((await posted(page)).at(-1), pageMessage("open", token, channel, locale));
}

// Picks, confirms, gets "ready" and lets the application agree: the session is live.
export async function goLive(page, { channel = 2, locale = "en" } = {}) {
  const token = await openPicker(page);
  await confirmChannel(page, token, channel, locale);
  await shell(page, `ready:${token}:`);
  await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
  assert.equal((await posted(page)).at(-1), pageMessage("start", token, channel, locale));
  return token;
}

// The application's ready handler answers only when the test calls agree().
export function holdReady(page) {
  return page.evaluate(() => {
    window.app.answerReady = () => new Promise((resolve) => (window.agree = resolve));
  });
}

export function agree(page) {
  return page.evaluate(() => window.agree(true));
}

// Packets of the bridge layout: sequence number, then 128 samples.
export function packets(count, firstSeq = 0) {
  const out = [];
  for (let n = 0; n < count; n++) {
    const p = Buffer.alloc(260);
    p.writeUInt32LE(firstSeq + n, 0);
    for (let i = 0; i < 128; i++) p.writeInt16LE(((firstSeq + n) * 997 + i * 251) % 65536 - 32768, 4 + 2 * i);
    out.push(p);
  }
  return out;
}

export function batch(list) {
  return Buffer.concat(list).toString("base64");
}
