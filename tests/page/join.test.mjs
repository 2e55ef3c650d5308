// The "Join by link" button and its dialog.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, screenshotPath } from "./lib/browser.mjs";
import { noDialog, openApp } from "./lib/harness.mjs";
import { appTexts } from "./lib/standin-app.mjs";
import { joinLabels } from "./lib/texts.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const id = "0123456789abcdef0123456789abcdef";
const joinButton = "#practice + button";

async function openDialog(page) {
  await page.click(joinButton);
  await page.waitForSelector("dialog[open]");
}

// The dialog as the user meets it.
function dialogShape(page) {
  return page.evaluate(() => {
    const dialog = document.querySelector("dialog");
    const form = dialog.firstElementChild;
    const [field, actions] = form.children;
    const [cancel, join] = actions.children;
    return {
      lastInBody: document.body.lastElementChild === dialog,
      modal: dialog.matches(":modal"),
      dialogChildren: dialog.children.length,
      form: form.tagName,
      formChildren: form.children.length,
      field: {
        tag: field.tagName,
        type: field.type,
        required: field.required,
        placeholder: field.placeholder,
        ariaLabel: field.getAttribute("aria-label"),
      },
      actions: actions.className,
      cancel: { type: cancel.type, className: cancel.className, text: cancel.textContent },
      join: { type: join.type, className: join.className, text: join.textContent },
    };
  });
}

describe("join by link", { concurrency: 4 }, () => {
  const labelCases = [
    { name: "thLang ko", app: { thLang: { locale: "ko" } }, label: joinLabels.ko },
    { name: "thLang ja", app: { thLang: { locale: "ja" } }, label: joinLabels.ja },
    { name: "thLang zh-CN", app: { thLang: { locale: "zh-CN" } }, label: joinLabels["zh-CN"] },
    { name: "thLang zh-TW", app: { thLang: { locale: "zh-TW" } }, label: joinLabels["zh-TW"] },
    { name: "thLang en", app: { thLang: { locale: "en" } }, label: joinLabels.en },
    { name: "thLang ko-KR", app: { thLang: { locale: "ko-KR" } }, label: joinLabels.en },
    { name: "thLang zh-Hant", app: { thLang: { locale: "zh-Hant" } }, label: joinLabels.en },
    { name: "thLang empty, document ja", app: { thLang: { locale: "" }, lang: "ja" }, label: joinLabels.ja },
    { name: "thLang empty, document empty", app: { thLang: { locale: "" }, lang: "" }, label: joinLabels.en },
    { name: "no thLang, document zh-TW", app: { lang: "zh-TW" }, label: joinLabels["zh-TW"] },
    { name: "no thLang, document ko-KR", app: { lang: "ko-KR" }, label: joinLabels.en },
    { name: "no thLang, document empty", app: { lang: "" }, label: joinLabels.en },
    { name: "thLang ko declared as const", app: { thLang: { locale: "ko" }, declareConst: true }, label: joinLabels.ko },
  ];
  for (const c of labelCases) {
    test(`the button's label with ${c.name}`, async (t) => {
      const { close, page } = await openApp(browser, { app: c.app });
      t.after(close);
      const button = await page.evaluate(() => {
        const b = document.getElementById("practice").nextElementSibling;
        return b && { tag: b.tagName, type: b.type, className: b.className, text: b.textContent };
      });
      assert.deepEqual(button, { tag: "BUTTON", type: "button", className: "secondary", text: c.label });
    });
  }

  test("the label stays as it was when the application's locale changes later", async (t) => {
    const { close, page } = await openApp(browser, { app: { thLang: { locale: "ko" } } });
    t.after(close);
    await page.evaluate(() => {
      window.thLang.locale = "ja";
    });
    await openDialog(page);
    const shape = await dialogShape(page);
    assert.equal(await page.textContent(joinButton), joinLabels.ko);
    assert.equal(shape.join.text, joinLabels.ko);
    assert.equal(shape.field.ariaLabel, joinLabels.ko);
  });

  test("a page without a practice element gets no button", async (t) => {
    const { close, page } = await openApp(browser, { app: { practice: false } });
    t.after(close);
    assert.equal(await page.locator("button").count(), 0);
  });

  const blocked = [
    { name: "the body lacks browsing", app: { browsing: false } },
    { name: "the lobby is inert", app: { lobbyInert: true } },
    { name: "there is no lobby", app: { lobby: false } },
  ];
  for (const c of blocked) {
    test(`a click opens nothing while ${c.name}`, async (t) => {
      const { close, page } = await openApp(browser, { app: c.app });
      t.after(close);
      await page.click(joinButton);
      assert.equal(await page.locator("dialog").count(), 0);
    });
  }

  test("the click checks the page's state at the time of the click", async (t) => {
    const { close, page } = await openApp(browser, { app: { browsing: false } });
    t.after(close);
    await page.click(joinButton);
    assert.equal(await page.locator("dialog").count(), 0);
    await page.evaluate(() => document.body.classList.add("browsing"));
    await openDialog(page);
    await page.keyboard.press("Escape");
    await noDialog(page);
    await page.evaluate(() => {
      document.getElementById("lobby").inert = true;
    });
    await page.click(joinButton, { force: true });
    assert.equal(await page.locator("dialog").count(), 0);
  });

  const shapes = [
    { name: "thLang ja", app: { thLang: { locale: "ja" } }, label: joinLabels.ja, cancel: appTexts.ja["취소"] },
    { name: "no thLang", app: { lang: "ko" }, label: joinLabels.ko, cancel: "Cancel" },
    { name: "thLang giving empty texts", app: { thLang: { locale: "zh-CN", texts: "empty" } }, label: joinLabels["zh-CN"], cancel: "Cancel" },
  ];
  for (const c of shapes) {
    test(`the dialog's elements with ${c.name}`, async (t) => {
      const { close, page } = await openApp(browser, { app: c.app });
      t.after(close);
      await openDialog(page);
      assert.deepEqual(await dialogShape(page), {
        lastInBody: true,
        modal: true,
        dialogChildren: 1,
        form: "FORM",
        formChildren: 2,
        field: {
          tag: "INPUT",
          type: "url",
          required: true,
          placeholder: "https://app.tonehall.com/r/\u2026",
          ariaLabel: c.label,
        },
        actions: "actions",
        cancel: { type: "button", className: "secondary", text: c.cancel },
        join: { type: "submit", className: "primary", text: c.label },
      });
    });
  }

  const accepted = [
    `tonewick://join/${id}`,
    `tonehall://join/${id}`,
    `https://tonehall.com/#${id}`,
    `https://tonehall.com/r/${id}`,
    `https://app.tonehall.com/#${id}`,
    `https://app.tonehall.com/r/${id}`,
    `  tonewick://join/${id}  `,
  ];
  for (const link of accepted) {
    test(`the link "${link}" opens the room in the same document`, async (t) => {
      const { close, page } = await openApp(browser, {});
      t.after(close);
      await page.evaluate(() => {
        window.sameDocument = true;
      });
      await openDialog(page);
      await page.fill("dialog input", link);
      await page.click("dialog button.primary");
      await noDialog(page);
      assert.deepEqual(
        await page.evaluate(() => [location.hash, location.pathname, window.sameDocument]),
        [`#${id}`, "/", true],
      );
    });
  }

  const rejected = [
    `tonehall://join/${id.toUpperCase()}`,
    `tonehall://join/${id}/`,
    `tonewick://join/${id.slice(1)}`,
    `tonewick://join/${id}0`,
    "tonewick://join/",
    `tonewick://JOIN/${id}`,
    `https://tonehall.com/?r=${id}`,
    `https://tonehall.com/r/${id}?x=1`,
    `https://app.tonehall.com/#${"g".repeat(32)}`,
    `https://example.com/#${id}`,
    `https://app.tonehall.com.example/#${id}`,
  ];
  const messages = [
    { name: "thLang ja", app: { thLang: { locale: "ja" } }, message: appTexts.ja["방 주소를 확인해 주세요."] },
    { name: "no thLang", app: { lang: "ja" }, message: "Check the room link." },
    { name: "thLang giving empty texts", app: { thLang: { locale: "ko", texts: "empty" } }, message: "Check the room link." },
  ];
  for (const [i, link] of rejected.entries()) {
    const m = messages[i % messages.length];
    test(`the link "${link}" is refused (${m.name}) and editing clears the message`, async (t) => {
      const { close, page } = await openApp(browser, { app: m.app });
      t.after(close);
      await openDialog(page);
      await page.fill("dialog input", link);
      // The message is shown to the user: reporting it fires one "invalid".
      await page.evaluate(() => {
        window.invalidEvents = 0;
        document
          .querySelector("dialog input")
          .addEventListener("invalid", () => window.invalidEvents++);
      });
      await page.click("dialog button.primary");
      const field = () =>
        page.evaluate(() => {
          const f = document.querySelector("dialog[open] input");
          return { message: f.validationMessage, custom: f.validity.customError };
        });
      assert.deepEqual(await field(), { message: m.message, custom: true });
      assert.equal(await page.evaluate(() => window.invalidEvents), 1);
      assert.equal(await page.evaluate(() => location.hash), "");
      await page.locator("dialog input").press("End");
      await page.locator("dialog input").pressSequentially("x");
      assert.equal((await field()).custom, false);
      assert.equal(await page.locator("dialog[open]").count(), 1);
    });
  }

  test("an empty field is refused by the browser before the script", async (t) => {
    const { close, page } = await openApp(browser, {});
    t.after(close);
    await openDialog(page);
    await page.click("dialog button.primary");
    assert.deepEqual(
      await page.evaluate(() => {
        const f = document.querySelector("dialog[open] input");
        return [f.validity.valueMissing, f.validity.customError, location.hash];
      }),
      [true, false, ""],
    );
  });

  for (const how of ["Escape", "Cancel"]) {
    test(`${how} removes the dialog and changes nothing else`, async (t) => {
      const { close, page } = await openApp(browser, {});
      t.after(close);
      await openDialog(page);
      await page.fill("dialog input", `tonewick://join/${id}`);
      if (how === "Escape") await page.keyboard.press("Escape");
      else await page.click("dialog button.secondary");
      await noDialog(page);
      assert.equal(await page.evaluate(() => location.hash), "");
      // A new click builds a fresh, empty dialog.
      await openDialog(page);
      assert.equal(await page.inputValue("dialog input"), "");
      assert.equal(await page.locator("dialog").count(), 1);
    });
  }

  test("with another appURL, its own links are refused though the placeholder shows it", async (t) => {
    const staging = "https://staging.tonehall.com";
    const { close, page } = await openApp(browser, { appURL: staging + "/" });
    t.after(close);
    const cases = [
      { link: `${staging}/#${id}`, accepted: false },
      { link: `${staging}/r/${id}`, accepted: false },
      { link: `https://app.tonehall.com/#${id}`, accepted: true },
      { link: `https://tonehall.com/r/${id}`, accepted: true },
    ];
    for (const c of cases) {
      await page.evaluate(() => {
        location.hash = "";
      });
      await openDialog(page);
      assert.equal(await page.getAttribute("dialog input", "placeholder"), `${staging}/r/\u2026`);
      await page.fill("dialog input", c.link);
      await page.click("dialog button.primary");
      if (c.accepted) {
        await noDialog(page);
        assert.equal(await page.evaluate(() => location.hash), `#${id}`, c.link);
      } else {
        assert.equal(await page.evaluate(() => location.hash), "", c.link);
        assert.equal(
          await page.evaluate(() => document.querySelector("dialog input").validationMessage),
          "Check the room link.",
          c.link,
        );
        await page.keyboard.press("Escape");
        await noDialog(page);
      }
    }
  });

  for (const locale of ["ko", "zh-CN", "en"]) {
    test(`screenshot of the join dialog in ${locale}`, async (t) => {
      const { close, page } = await openApp(browser, { app: { thLang: { locale } } });
      t.after(close);
      await openDialog(page);
      const file = screenshotPath(`join-dialog-${locale}.png`);
      const png = await page.screenshot({ path: file });
      assert.equal(png.subarray(1, 4).toString(), "PNG");
    });
  }
});
