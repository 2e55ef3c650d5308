// The device picker: the shell's list (default first and marked, names as text),
// only the chosen device's channels, today's picker without an answer in 1 s, a
// fresh list while it is open, and the last choice kept in local storage.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, screenshotPath } from "./lib/browser.mjs";
import { appLog, noDialog, openApp, pageMessage, posted, shell } from "./lib/harness.mjs";
import { openPicker } from "./lib/session.mjs";
import { labels } from "./lib/texts.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

async function start(t, options = {}) {
  const opened = await openApp(browser, options);
  t.after(opened.close);
  // Tabs are reused: no choice of an earlier test is kept.
  await opened.page.evaluate(() => localStorage.clear());
  return opened;
}

const devices = [
  { id: "alsa_input.builtin", name: "Built-in Audio", channels: 2, default: true },
  { id: "alsa_input.usb-Scarlett", name: "Scarlett <b>18i8</b> \"USB\"", channels: 8, default: false },
  { id: "{0.0.1.00000000}.{guid}", name: "\u{1F3B8} Amp", channels: 1, default: false },
];
const list = (token, entries = devices) => `devices:${token}:${JSON.stringify(entries)}`;

// Opens the picker and answers its "devices" at once, in the same task: the
// picker waits only 1 s for the list, which a loaded machine could let pass
// between two steps of the test. Gives the token.
function openListed(page, body = JSON.stringify(devices)) {
  return page.evaluate((b) => {
    if (window.app.open() !== true) throw new Error("no picker");
    const bytes = window.randomCalls.at(-1);
    const token = bytes.map((x) => x.toString(16).padStart(2, "0")).join("");
    window.chrome.webview.deliver(`devices:${token}:${b}`);
    return token;
  }, body);
}
const openWith = (token, channel, locale, device) =>
  pageMessage("open", token, channel, locale).slice(0, -1) + `,"device":${JSON.stringify(device)}}`;

// What the picker shows: title, selectors' options, the selection.
function picker(page) {
  return page.evaluate(() => {
    const dialog = document.querySelector("dialog");
    const form = dialog.querySelector("form");
    const device = form.querySelector("select[name=device]");
    const channel = form.querySelector("select[name=channel]");
    return {
      tags: [...form.children].map((e) => e.tagName),
      title: form.querySelector("h2").textContent,
      hint: form.querySelector("p").textContent,
      captions: [...form.querySelectorAll("label")].map((l) => l.firstChild.textContent),
      devices: device ? [...device.options].map((o) => [o.textContent, o.value]) : null,
      device: device ? device.value : null,
      channels: [...(channel ?? form.querySelector("select")).options].map((o) => o.value),
      channel: (channel ?? form.querySelector("select")).value,
      markup: dialog.querySelectorAll("b").length,
    };
  });
}

describe("device picker", { concurrency: 4 }, () => {
  test("asks once for the list and shows it: default first and marked, names as text", async (t) => {
    const { page, errors } = await start(t, { app: { thLang: { locale: "en" } } });
    const token = await openListed(page);
    assert.deepEqual(await page.evaluate(() => window.chrome.webview.devicesAsked.slice()), [
      pageMessage("devices", token, 1, "en"),
    ]);
    await page.waitForSelector("dialog select[name=device]");
    const en = labels.en;
    assert.deepEqual(await picker(page), {
      tags: ["H2", "P", "LABEL", "LABEL", "DIV"],
      title: "Built-in Audio",
      hint: en[10],
      captions: [en[7], en[1]],
      devices: [
        ["Built-in Audio" + en[8], "alsa_input.builtin"],
        ["Scarlett <b>18i8</b> \"USB\"", "alsa_input.usb-Scarlett"],
        ["\u{1F3B8} Amp", "{0.0.1.00000000}.{guid}"],
      ],
      device: "alsa_input.builtin",
      channels: ["1", "2"],
      channel: "1",
      markup: 0,
    });
    // Another device shows its own channels and names the title.
    await page.selectOption("dialog select[name=device]", "alsa_input.usb-Scarlett");
    const usb = await picker(page);
    assert.deepEqual(usb.channels, ["1", "2", "3", "4", "5", "6", "7", "8"]);
    assert.equal(usb.title, "Scarlett <b>18i8</b> \"USB\"");
    assert.equal(usb.markup, 0);
    await page.selectOption("dialog select[name=channel]", "6");
    await page.click("dialog button.primary");
    await noDialog(page);
    assert.deepEqual(await posted(page), [openWith(token, 6, "en", "alsa_input.usb-Scarlett")]);
    // The session goes on as before: "ready" gives channel 6.
    await shell(page, `ready:${token}:`);
    await page.waitForFunction(() => window.app.log.length === 1);
    assert.deepEqual(await appLog(page), [{ kind: "ready", info: { channel: 6, rate: 48000, frames: 128 } }]);
    assert.deepEqual(errors, []);
  });

  test("names that look like markup stay text in the list and the title", async (t) => {
    const { page, errors } = await start(t, { app: { thLang: { locale: "en" } } });
    const odd = [
      { id: "a", name: "<img src=x onerror=\"window.pwned=1\">", channels: 1, default: true },
      { id: "b", name: "</option></select><script>window.pwned=2</script>", channels: 1, default: false },
      { id: "c", name: "&amp; &lt;b&gt; 'single' \"double\" \\", channels: 1, default: false },
      { id: "d", name: "L".repeat(128), channels: 1, default: false },
    ];
    await openListed(page, JSON.stringify(odd));
    await page.waitForSelector("dialog select[name=device]");
    const shown = await picker(page);
    assert.deepEqual(shown.devices.map(([text, id]) => [text.replace(labels.en[8], ""), id]),
      odd.map((d) => [d.name, d.id]));
    assert.equal(shown.title, odd[0].name);
    for (const d of odd.slice(1)) {
      await page.selectOption("dialog select[name=device]", d.id);
      assert.equal((await picker(page)).title, d.name);
    }
    assert.deepEqual(await page.evaluate(() => ({
      pwned: window.pwned ?? null,
      made: document.querySelectorAll("dialog img, dialog script, dialog option option").length,
    })), { pwned: null, made: 0 });
    assert.deepEqual(errors, []);
  });

  test("without an answer within 1 s the picker stays the default device's", async (t) => {
    const { page } = await start(t, { app: { thLang: { locale: "ko" } } });
    const token = await openPicker(page);
    await page.waitForTimeout(1400);
    await shell(page, list(token));
    const shown = await picker(page);
    assert.equal(shown.devices, null);
    assert.equal(shown.title, labels.ko[0]);
    assert.equal(shown.hint, labels.ko[3]);
    assert.equal(shown.channels.length, 64);
    await page.selectOption("dialog select", "3");
    await page.click("dialog button.primary");
    await noDialog(page);
    assert.deepEqual(await posted(page), [pageMessage("open", token, 3, "ko")]);
  });

  const unusable = [
    { name: "an empty list", body: "[]" },
    { name: "text that is not JSON", body: "[{\"id\":" },
    { name: "an object", body: JSON.stringify({ id: "x", name: "x", channels: 2 }) },
    {
      name: "entries without an id or with channels out of 1 to 64",
      body: JSON.stringify([
        { id: "", name: "none", channels: 2, default: true },
        { id: "a", name: "zero", channels: 0 },
        { id: "b", name: "many", channels: 65 },
        { id: "c", name: "half", channels: 1.5 },
        { id: 4, name: "number", channels: 2 },
        { id: "d", name: ["x"], channels: 2 },
      ]),
    },
  ];
  for (const c of unusable) {
    test(`${c.name} leaves today's picker`, async (t) => {
      const { page } = await start(t);
      await openListed(page, c.body);
      await shell(page, `devices:${"0".repeat(32)}:${JSON.stringify(devices)}`); // another token
      const shown = await picker(page);
      assert.equal(shown.devices, null);
      assert.equal(shown.channels.length, 64);
    });
  }

  test("a long list of 32 devices with 128-character names is taken whole", async (t) => {
    const { page } = await start(t);
    const many = Array.from({ length: 40 }, (_, i) => ({
      id: `source.${i}`,
      name: String(i).padStart(3, "0") + "\u{1F3B8}".repeat(125),
      channels: 1 + (i % 64),
      default: i === 0,
    }));
    const body = JSON.stringify(many);
    assert.ok(body.length > 2200 * 4, `a long text (${body.length})`);
    await openListed(page, body);
    await page.waitForSelector("dialog select[name=device]");
    const shown = await picker(page);
    assert.equal(shown.devices.length, 32, "at most 32");
    assert.equal(shown.devices[31][1], "source.31");
  });

  test("a fresh list while the picker is open keeps the selection where it can", async (t) => {
    const { page } = await start(t);
    const token = await openListed(page);
    await page.waitForSelector("dialog select[name=device]");
    await page.selectOption("dialog select[name=device]", "alsa_input.usb-Scarlett");
    await page.selectOption("dialog select[name=channel]", "5");
    // A new device came: the selection stays.
    const plugged = [...devices, { id: "new.one", name: "New", channels: 4, default: false }];
    await shell(page, list(token, plugged));
    let shown = await picker(page);
    assert.equal(shown.devices.length, 4);
    assert.equal(shown.device, "alsa_input.usb-Scarlett");
    assert.equal(shown.channel, "5");
    // The selected device went: the default, channel 1.
    await shell(page, list(token, [devices[0], devices[2]]));
    shown = await picker(page);
    assert.deepEqual(shown.devices.map(([, id]) => id), ["alsa_input.builtin", "{0.0.1.00000000}.{guid}"]);
    assert.equal(shown.device, "alsa_input.builtin");
    assert.equal(shown.channel, "1");
    assert.equal(shown.title, "Built-in Audio");
  });

  test("the last device and channel chosen are preselected next time", async (t) => {
    // Tabs of one browser context share local storage: a context of its own (the
    // pool is per set of scripts), so that no test running beside it clears it.
    const { page } = await start(t, { languages: ["en-x-storage"] });
    let token = await openListed(page);
    await page.waitForSelector("dialog select[name=device]");
    await page.selectOption("dialog select[name=device]", "{0.0.1.00000000}.{guid}");
    await page.click("dialog button.primary");
    await noDialog(page);
    await shell(page, `closed:${token}:cancel`);

    token = await openListed(page);
    await page.waitForSelector("dialog select[name=device]");
    let shown = await picker(page);
    assert.equal(shown.device, "{0.0.1.00000000}.{guid}");
    assert.equal(shown.title, "\u{1F3B8} Amp");
    await page.selectOption("dialog select[name=device]", "alsa_input.usb-Scarlett");
    await page.selectOption("dialog select[name=channel]", "7");
    await page.click("dialog button.primary");
    await noDialog(page);
    await shell(page, `closed:${token}:device`);

    token = await openListed(page);
    await page.waitForSelector("dialog select[name=device]");
    shown = await picker(page);
    assert.equal(shown.device, "alsa_input.usb-Scarlett");
    assert.equal(shown.channel, "7");
    // Kept under the page script's own key; a device no longer listed falls back.
    assert.deepEqual(
      await page.evaluate(() => JSON.parse(localStorage.getItem("tonewick.instrument.input"))),
      { device: "alsa_input.usb-Scarlett", channel: 7 },
    );
    await page.click("dialog button.secondary");
    await noDialog(page);
    token = await openListed(page, JSON.stringify([devices[0]]));
    await page.waitForSelector("dialog select[name=device]");
    shown = await picker(page);
    assert.equal(shown.device, "alsa_input.builtin");
    assert.equal(shown.channel, "1");
  });

  for (const locale of ["en", "ko", "ja", "zh-CN", "zh-TW"]) {
    test(`screenshot of the device picker in ${locale}`, async (t) => {
      const { page } = await start(t, { app: { thLang: { locale } } });
      await openListed(page);
      await page.waitForSelector("dialog select[name=device]");
      await page.selectOption("dialog select[name=device]", "alsa_input.usb-Scarlett");
      const png = await page.screenshot({ path: screenshotPath(`device-picker-${locale}.png`) });
      assert.ok(png.length > 1000);
      const shown = await picker(page);
      assert.equal(shown.devices[0][0], "Built-in Audio" + labels[locale][8]);
    });
  }
});
