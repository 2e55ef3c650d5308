// thInstrument: the picker, the session's phases, its end reasons, stop and level.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, screenshotPath } from "./lib/browser.mjs";
import { appLog, closedCalls, noDialog, openApp, pageMessage, persisted, posted, shell } from "./lib/harness.mjs";
import { appTexts } from "./lib/standin-app.mjs";
import { agree, confirmChannel, goLive, holdReady, openPicker, tokenPattern } from "./lib/session.mjs";
import { inputNotices, labels, linuxLabels } from "./lib/texts.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

async function start(t, options = {}) {
  const opened = await openApp(browser, options);
  t.after(opened.close);
  return opened;
}

describe("instrument", { concurrency: 4 }, () => {
  test("an unplugged device: the state, the handler and the notice until it is back", async (t) => {
    const { page, errors } = await start(t, { app: { thLang: { locale: "ja" } } });
    assert.equal(await page.evaluate(() => window.thInstrument.input), "none");
    const token = await openPicker(page);
    // Word of the device before the session is live is not for the picker.
    await shell(page, `input:${token}:gone`);
    assert.equal(await page.evaluate(() => window.thInstrument.input), "connected");
    await confirmChannel(page, token, 2, "ja");
    await shell(page, `ready:${token}:`);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
    const notice = () =>
      page.evaluate(() => [...document.querySelectorAll(".th-input-notice")].map((n) => n.textContent));

    await shell(page, `input:${token}:gone`);
    assert.equal(await page.evaluate(() => window.thInstrument.input), "disconnected");
    assert.deepEqual(await notice(), [inputNotices.ja]);
    // Again, and a word it does not know, change nothing; another session's word is ignored.
    await shell(page, `input:${token}:gone`);
    await shell(page, `input:${token}:sideways`);
    await shell(page, `input:${"0".repeat(32)}:back`);
    assert.deepEqual(await notice(), [inputNotices.ja]);
    // Audio after the gap still flows while the notice shows.
    await shell(page, `pcm:${token}:${Buffer.alloc(260, 1).toString("base64")}`);
    await shell(page, `input:${token}:back`);
    assert.equal(await page.evaluate(() => window.thInstrument.input), "connected");
    assert.deepEqual(await notice(), []);

    // Gone again, then the shell ends the session: the notice goes with it.
    await shell(page, `input:${token}:gone`);
    assert.deepEqual(await notice(), [inputNotices.ja]);
    await shell(page, `closed:${token}:device`);
    assert.deepEqual(await notice(), []);
    assert.equal(await page.evaluate(() => window.thInstrument.input), "none");
    const log = (await appLog(page)).filter((e) => e.kind !== "block" && e.kind !== "ready");
    assert.deepEqual(log, [
      { kind: "input", state: "disconnected", read: "disconnected" },
      { kind: "input", state: "connected", read: "connected" },
      { kind: "input", state: "disconnected", read: "disconnected" },
      { kind: "closed", reason: labels.ja[4] },
    ]);
    assert.deepEqual(errors, []);
  });

  test("the unplugged notice in each language, gone on stop", async (t) => {
    for (const [locale, text] of Object.entries({ ...inputNotices, "en-US": inputNotices.en })) {
      const { page } = await start(t, { app: { thLang: { locale } } });
      await page.evaluate(() => {
        window.app.open = () =>
          window.thInstrument.open({
            ready: () => true,
            block: () => true,
            closed: () => {},
            input: () => {
              throw new Error("the application's own trouble");
            },
          });
      });
      const token = await goLive(page, { locale });
      await shell(page, `input:${token}:gone`);
      const shown = await page.evaluate(() => [...document.querySelectorAll(".th-input-notice")].map((n) => n.textContent));
      assert.deepEqual(shown, [text], locale);
      // A handler that throws does not end the session.
      assert.equal(await page.evaluate(() => window.thInstrument.input), "disconnected", locale);
      await page.evaluate(() => window.thInstrument.stop());
      assert.equal(await page.locator(".th-input-notice").count(), 0, locale);
    }
  });

  test("the whole path: pick, opening, joining, live, stop", async (t) => {
    const { page, errors } = await start(t, { app: { thLang: { locale: "ko" } } });
    const token = await openPicker(page);
    assert.match(token, tokenPattern);

    const picker = await page.evaluate(() => {
      const dialog = document.querySelector("dialog");
      const form = dialog.firstElementChild;
      const [h2, p, label, actions] = form.children;
      const select = label.querySelector("select");
      const [cancel, connect] = actions.children;
      return {
        modal: dialog.matches(":modal"),
        lastInBody: document.body.lastElementChild === dialog,
        tags: [...form.children].map((e) => e.tagName),
        title: h2.textContent,
        hint: p.textContent,
        caption: label.firstChild.textContent,
        options: [...select.options].map((o) => [o.textContent, o.value]),
        selected: select.selectedIndex,
        actions: actions.className,
        cancel: [cancel.type, cancel.className, cancel.textContent],
        connect: [connect.type, connect.className, connect.textContent],
      };
    });
    const ko = labels.ko;
    assert.deepEqual(picker, {
      modal: true,
      lastInBody: true,
      tags: ["H2", "P", "LABEL", "DIV"],
      title: ko[0],
      hint: ko[3],
      caption: ko[1],
      options: Array.from({ length: 64 }, (_, i) => [String(i + 1), String(i + 1)]),
      selected: 0,
      actions: "actions",
      cancel: ["button", "secondary", appTexts.ko["취소"]],
      connect: ["submit", "primary", ko[2]],
    });

    // A second open while one is current changes nothing.
    assert.equal(await page.evaluate(() => window.app.open()), false);
    assert.equal(await page.locator("dialog").count(), 1);
    assert.deepEqual(await posted(page), []);

    await confirmChannel(page, token, 7, "ko");
    await page.evaluate((t) => window.chrome.webview.deliver(`ready:${t}:`), token);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
    assert.deepEqual(await appLog(page), [{ kind: "ready", info: { channel: 7, rate: 48000, frames: 128 } }]);

    await shell(page, `pcm:${token}:${Buffer.alloc(260, 1).toString("base64")}`);
    await page.evaluate(() => window.thInstrument.stop());
    assert.deepEqual(await posted(page), [
      pageMessage("open", token, 7, "ko"),
      pageMessage("start", token, 7, "ko"),
      pageMessage("ack", token, 7, "ko"),
      pageMessage("stop", token, 7, "ko"),
    ]);
    assert.deepEqual(
      (await appLog(page)).map((e) => e.kind),
      ["ready", "block"],
    );
    assert.ok((await posted(page)).every((m) => typeof m === "string"));
    assert.deepEqual(errors, []);
  });

  test("each session gets a new token of 32 lower-case hex digits from getRandomValues", async (t) => {
    const { page } = await start(t, {});
    const tokens = [];
    for (let n = 0; n < 3; n++) {
      const token = await openPicker(page);
      await page.click("dialog button.secondary");
      await noDialog(page);
      assert.equal((await posted(page)).at(-1), pageMessage("stop", token, 1, "en"));
      tokens.push(token);
    }
    for (const token of tokens) assert.match(token, tokenPattern);
    assert.equal(new Set(tokens).size, tokens.length);
    // One draw of 16 bytes per session.
    assert.deepEqual(await page.evaluate(() => window.randomCalls.map((a) => a.length)), [16, 16, 16]);
  });

  for (const how of ["Cancel", "Escape"]) {
    test(`closing the picker with ${how} ends the session quietly`, async (t) => {
      const { page } = await start(t, { app: { thLang: { locale: "ja" } } });
      const token = await openPicker(page);
      await page.selectOption("dialog select", "5");
      if (how === "Escape") await page.keyboard.press("Escape");
      else await page.click("dialog button.secondary");
      await noDialog(page);
      assert.deepEqual(await posted(page), [pageMessage("stop", token, 1, "ja")]);
      assert.deepEqual(await appLog(page), [{ kind: "closed", reason: "" }]);
      assert.equal(await page.evaluate(() => window.thInstrument.level(1)), false);
      // The next session can start.
      assert.notEqual(await openPicker(page), token);
    });
  }

  test("open gives false and posts nothing when the picker cannot be shown", async (t) => {
    const { page } = await start(t, {});
    const result = await page.evaluate(() => {
      const show = HTMLDialogElement.prototype.showModal;
      HTMLDialogElement.prototype.showModal = () => {
        throw new DOMException("refused", "InvalidStateError");
      };
      const opened = window.app.open();
      const left = document.querySelectorAll("dialog").length;
      const level = window.thInstrument.level(1);
      HTMLDialogElement.prototype.showModal = show;
      return { opened, left, level };
    });
    assert.deepEqual(result, { opened: false, left: 0, level: false });
    assert.deepEqual(await posted(page), []);
    assert.deepEqual(await appLog(page), []);
    assert.equal(await page.evaluate(() => window.app.open()), true);
  });

  const failedPosts = [
    { op: "open", channel: 3, closed: [labels.en[4]], posts: ["stop"] },
    { op: "stop", channel: 1, closed: [""], posts: [] },
  ];
  for (const c of failedPosts) {
    test(`a failure to post "${c.op}"`, async (t) => {
      const { page } = await start(t, { double: { failOps: [c.op] } });
      const token = await openPicker(page);
      if (c.op === "open") {
        await page.selectOption("dialog select", String(c.channel));
        await page.click("dialog button.primary");
      } else {
        await page.click("dialog button.secondary");
      }
      await noDialog(page);
      assert.deepEqual(await posted(page), c.posts.map((op) => pageMessage(op, token, c.channel, "en")));
      assert.deepEqual(closedCalls(await appLog(page)), c.closed);
      assert.equal(await page.evaluate(() => window.thInstrument.level(1)), false);
    });
  }

  const locales = [
    { name: "thLang zh-TW", app: { thLang: { locale: "zh-TW" } }, words: labels["zh-TW"], locale: "zh-TW" },
    { name: "thLang zh-CN", app: { thLang: { locale: "zh-CN" } }, words: labels["zh-CN"], locale: "zh-CN" },
    { name: "thLang zh-HK", app: { thLang: { locale: "zh-HK" } }, words: labels.en, locale: "zh-HK" },
    { name: "thLang en-US", app: { thLang: { locale: "en-US" } }, words: labels.en, locale: "en-US" },
    { name: "document ja, no thLang", app: { lang: "ja" }, words: labels.ja, locale: "ja" },
    { name: "thLang empty, document empty", app: { thLang: { locale: "" }, lang: "" }, words: labels.en, locale: "" },
  ];
  for (const c of locales) {
    test(`the picker with ${c.name}`, async (t) => {
      const { page } = await start(t, { app: c.app });
      const token = await openPicker(page);
      assert.deepEqual(
        await page.evaluate(() => {
          const d = document.querySelector("dialog");
          return [d.querySelector("h2").textContent, d.querySelector("label").firstChild.textContent, d.querySelector("button.primary").textContent];
        }),
        [c.words[0], c.words[1], c.words[2]],
      );
      await confirmChannel(page, token, 1, c.locale);
      await shell(page, `closed:${token}:device`);
      assert.deepEqual(closedCalls(await appLog(page)), [c.words[4]]);
    });
  }

  const reasons = [
    { body: ":cancel", entry: null },
    { body: ":format", entry: 9 },
    { body: ":privacy", entry: 6 },
    { body: ":Privacy", entry: 4 },
    { body: ":channel", entry: 5 },
    { body: ":device", entry: 4 },
    { body: ":timeout", entry: 4 },
    { body: ":Cancel", entry: 4 },
    { body: ":", entry: 4 },
    { body: "", entry: 4 },
    { body: ":format:extra", entry: 9 },
  ];
  for (const c of reasons) {
    test(`"closed:<token>${c.body}" gives ${c.entry === null ? "the empty reason" : `entry ${c.entry}`}`, async (t) => {
      const { page } = await start(t, { app: { thLang: { locale: "zh-CN" } } });
      const token = await openPicker(page);
      await confirmChannel(page, token, 4, "zh-CN");
      await shell(page, `closed:${token}${c.body}`);
      assert.deepEqual(closedCalls(await appLog(page)), [c.entry === null ? "" : labels["zh-CN"][c.entry]]);
      assert.deepEqual((await posted(page)).at(-1), pageMessage("stop", token, 4, "zh-CN"));
      // Nothing more for that token.
      await shell(page, `ready:${token}:`);
      await shell(page, `closed:${token}:format`);
      assert.equal((await appLog(page)).length, 1);
      assert.equal((await posted(page)).length, 2);
    });
  }

  // The shell's platform words the picker's title and hint and the "format"
  // message; on Linux none of the five languages names Windows.
  for (const [platform, table] of [["windows", labels], ["linux", linuxLabels]]) {
    for (const locale of ["ko", "en", "ja", "zh-CN", "zh-TW"]) {
      test(`the ${platform} texts in ${locale}: picker and "format"`, async (t) => {
        const { page } = await start(t, { platform, app: { thLang: { locale } } });
        const token = await openPicker(page);
        const shown = await page.evaluate(() => {
          const d = document.querySelector("dialog");
          return [d.querySelector("h2").textContent, d.querySelector("p").textContent];
        });
        assert.deepEqual(shown, [table[locale][0], table[locale][3]]);
        if (platform === "linux") {
          assert.ok(!shown.join(" ").includes("Windows"), `no Windows: ${shown}`);
        }
        await confirmChannel(page, token, 1, locale);
        await shell(page, `closed:${token}:format`);
        assert.deepEqual(closedCalls(await appLog(page)), [table[locale][9]]);
      });
    }
  }

  const phases = ["pick", "opening", "joining", "live"];
  for (const phase of phases) {
    test(`"closed" ends the session in the phase ${phase}`, async (t) => {
      const { page } = await start(t, {});
      await page.evaluate(() => {
        window.app.answerReady = () => new Promise(() => {});
      });
      const token = await openPicker(page);
      let channel = 1;
      if (phase !== "pick") {
        channel = 9;
        await confirmChannel(page, token, channel, "en");
      }
      if (phase === "joining" || phase === "live") {
        if (phase === "live") await page.evaluate(() => (window.app.answerReady = () => true));
        await shell(page, `ready:${token}:`);
      }
      await shell(page, `closed:${token}:channel`);
      await noDialog(page);
      assert.deepEqual(closedCalls(await appLog(page)), [labels.en[5]]);
      assert.equal((await posted(page)).at(-1), pageMessage("stop", token, channel, "en"));
    });
  }

  const answers = [
    { name: "true", answer: "() => true", live: true },
    { name: "a truthy text", answer: '() => "yes"', live: true },
    { name: "a promise of true", answer: "() => Promise.resolve(true)", live: true },
    { name: "a later promise of true", answer: "() => new Promise((r) => setTimeout(() => r(true), 20))", live: true },
    { name: "false", answer: "() => false", closed: "" },
    { name: "0", answer: "() => 0", closed: "" },
    { name: "undefined", answer: "() => undefined", closed: "" },
    { name: "null", answer: "() => null", closed: "" },
    { name: "a promise of false", answer: "() => Promise.resolve(false)", closed: "" },
    { name: "a thrown error", answer: "() => { throw new Error('no'); }", closed: labels.ja[4] },
    { name: "a rejected promise", answer: "() => Promise.reject(new Error('no'))", closed: labels.ja[4] },
  ];
  for (const c of answers) {
    test(`ready answering ${c.name}`, async (t) => {
      const { page } = await start(t, { app: { thLang: { locale: "ja" } } });
      await page.evaluate((source) => {
        window.app.answerReady = (0, eval)(`(${source})`);
      }, c.answer);
      const token = await openPicker(page);
      await confirmChannel(page, token, 2, "ja");
      await shell(page, `ready:${token}:`);
      if (c.live) {
        await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
        assert.equal((await posted(page))[1], pageMessage("start", token, 2, "ja"));
        assert.deepEqual(closedCalls(await appLog(page)), []);
        assert.equal(await page.evaluate(() => window.thInstrument.level(1)), true);
      } else {
        await page.waitForFunction(() => window.app.log.some((e) => e.kind === "closed"));
        assert.deepEqual(closedCalls(await appLog(page)), [c.closed]);
        assert.deepEqual(await posted(page), [
          pageMessage("open", token, 2, "ja"),
          pageMessage("stop", token, 2, "ja"),
        ]);
      }
    });
  }

  test('"ready" outside the phase opening is ignored', async (t) => {
    const { page } = await start(t, {});
    await holdReady(page);
    const token = await openPicker(page);
    await shell(page, `ready:${token}:`); // pick
    assert.deepEqual(await appLog(page), []);
    assert.equal(await page.locator("dialog[open]").count(), 1);
    await confirmChannel(page, token, 3, "en");
    await shell(page, `ready:${token}:`); // opening: accepted
    await shell(page, `ready:${token}:`); // joining
    assert.equal((await appLog(page)).length, 1);
    await agree(page);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
    await shell(page, `ready:${token}:`); // live
    await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
    assert.equal((await appLog(page)).length, 1);
    assert.deepEqual(await posted(page), [
      pageMessage("open", token, 3, "en"),
      pageMessage("start", token, 3, "en"),
    ]);
  });

  test('a "closed" while ready is awaited: no "start" when ready then agrees', async (t) => {
    const { page } = await start(t, {});
    await holdReady(page);
    const token = await openPicker(page);
    await confirmChannel(page, token, 6, "en");
    await shell(page, `ready:${token}:`);
    await shell(page, `closed:${token}:timeout`);
    await agree(page);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
    assert.deepEqual(await posted(page), [pageMessage("open", token, 6, "en"), pageMessage("stop", token, 6, "en")]);
    assert.deepEqual(closedCalls(await appLog(page)), [labels.en[4]]);
  });

  test("messages that do not fit the session are ignored", async (t) => {
    const { page } = await start(t, {});
    const token = await goLive(page);
    const other = "f".repeat(32);
    const closed = `closed:${token}:`;
    const ignored = [
      `closed:${other}:format`,
      `closed:${token.toUpperCase()}:format`,
      `closed:${token.slice(1)}:format`,
      `closed: ${token}:format`,
      `closed`,
      `pcm:${other}:${Buffer.alloc(260).toString("base64")}`,
      closed + "x".repeat(2201 - closed.length),
      { op: "closed", token },
      ["closed", token, "format"],
      null,
      42,
    ];
    assert.equal(ignored[6].length, 2201);
    for (const message of ignored) await shell(page, message);
    // Not strings, though they look like one or split like one.
    await page.evaluate((t) => {
      window.chrome.webview.deliver(new String(`closed:${t}:format`));
      window.chrome.webview.deliver({ length: 1, split: () => ["closed", t, "format"] });
    }, token);
    assert.deepEqual((await appLog(page)).filter((e) => e.kind !== "ready"), []);
    assert.equal((await posted(page)).length, 2);
    assert.equal(await page.evaluate(() => window.thInstrument.level(1)), true);
    // The longest text accepted: 2200 characters.
    await shell(page, closed + "x".repeat(2200 - closed.length));
    assert.deepEqual(closedCalls(await appLog(page)), [labels.en[4]]);
  });

  test("the picker's form submitted again, or after stop, posts nothing more", async (t) => {
    const { page } = await start(t, {});
    const token = await openPicker(page);
    await page.evaluate(() => {
      const form = document.querySelector("dialog form");
      form.requestSubmit();
      form.requestSubmit();
    });
    await noDialog(page);
    assert.deepEqual(await posted(page), [pageMessage("open", token, 1, "en")]);

    await page.evaluate(() => window.thInstrument.stop());
    const second = await openPicker(page);
    await page.evaluate(() => {
      window.thInstrument.stop();
      document.querySelector("dialog form").requestSubmit();
    });
    await noDialog(page);
    assert.deepEqual((await posted(page)).slice(2), [pageMessage("stop", second, 1, "en")]);
    assert.deepEqual(await appLog(page), []);
  });

  test("no session: shell messages and stop do nothing", async (t) => {
    const { page } = await start(t, {});
    const token = await openPicker(page);
    await page.evaluate(() => window.thInstrument.stop());
    await noDialog(page);
    await shell(page, `closed:${token}:format`);
    await page.evaluate(() => window.thInstrument.stop());
    assert.deepEqual(await posted(page), [pageMessage("stop", token, 1, "en")]);
    assert.deepEqual(await appLog(page), []);
  });

  for (const phase of ["pick", "live"]) {
    test(`stop twice in the phase ${phase}: one "stop", no closed`, async (t) => {
      const { page } = await start(t, {});
      const token = phase === "pick" ? await openPicker(page) : await goLive(page, { channel: 12 });
      const before = (await posted(page)).length;
      await page.evaluate(() => {
        window.thInstrument.stop();
        window.thInstrument.stop();
      });
      await noDialog(page);
      const after = await posted(page);
      assert.deepEqual(after.slice(before), [pageMessage("stop", token, phase === "pick" ? 1 : 12, "en")]);
      assert.deepEqual(closedCalls(await appLog(page)), []);
      assert.equal(await page.evaluate(() => window.thInstrument.level(1)), false);
    });
  }

  for (const phase of ["pick", "live"]) {
    test(`leaving the document (pagehide) in the phase ${phase} stops the session`, async (t) => {
      const { page } = await start(t, { double: { persist: true }, app: { persist: true } });
      const token = phase === "pick" ? await openPicker(page) : await goLive(page, { channel: 5 });
      await page.goto("https://app.tonehall.com/elsewhere");
      const { posted: sent, log } = await persisted(page);
      assert.equal(sent.at(-1), pageMessage("stop", token, phase === "pick" ? 1 : 5, "en"));
      assert.equal(sent.filter((m) => m.includes('"stop"')).length, 1);
      assert.deepEqual(closedCalls(log), []);
    });
  }

  const values = [
    ["1", true],
    ["0", true],
    ["-0", true],
    ["2", true],
    ["0.5", true],
    ["2.5", false],
    ["2.0000001", false],
    ["-0.1", false],
    ["'1'", false],
    ["NaN", false],
    ["Infinity", false],
    ["-Infinity", false],
    ["null", false],
    ["undefined", false],
    ["true", false],
    ["1n", false],
    ["new Number(1)", false],
    ["[1]", false],
    ["({ valueOf: () => 1 })", false],
  ];
  test("level for every kind of value, with and without a session", async (t) => {
    const { page } = await start(t, {});
    const levels = () =>
      page.evaluate((list) => list.map((source) => window.thInstrument.level((0, eval)(`(${source})`))), values.map((v) => v[0]));
    const none = values.map(() => false);
    assert.deepEqual(await levels(), none);
    const token = await openPicker(page);
    assert.deepEqual(await levels(), values.map((v) => v[1]), "pick");
    await confirmChannel(page, token, 1, "en");
    assert.deepEqual(await levels(), values.map((v) => v[1]), "opening");
    await holdReady(page);
    await shell(page, `ready:${token}:`);
    assert.deepEqual(await levels(), values.map((v) => v[1]), "joining");
    await agree(page);
    await page.waitForFunction(() => window.chrome.webview.posted.length === 2);
    assert.deepEqual(await levels(), values.map((v) => v[1]), "live");
    const before = await posted(page);
    await shell(page, `closed:${token}:cancel`);
    assert.deepEqual(await levels(), none);
    // level changes nothing.
    assert.equal((await posted(page)).length, before.length + 1);
  });

  for (const locale of ["ja", "zh-TW", "en"]) {
    test(`screenshot of the picker in ${locale}`, async (t) => {
      const { page } = await start(t, { app: { thLang: { locale } } });
      await openPicker(page);
      const png = await page.screenshot({ path: screenshotPath(`picker-${locale}.png`) });
      assert.equal(png.subarray(1, 4).toString(), "PNG");
    });
  }
});
