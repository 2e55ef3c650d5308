// Start-up of the real program: its window and first page, its folders, the
// page script and its port, launch links, launch failure, popups and the
// desktop entry that hands it invitation links.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { appURL } from "./lib/app.mjs";
import { endRun, startRun } from "./lib/flow.mjs";
import { Program, sleep } from "./lib/program.mjs";

const id = "0123456789abcdef0123456789abcdef";

describe("start-up", { concurrency: 3 }, () => {
  test("window, first page, port and page script, folders, orderly exit", async () => {
    const run = await startRun({ language: "ko" });
    try {
      const { load, program } = run;
      assert.equal(load.href, appURL);
      assert.equal(load.port, true, "the page has window.chrome.webview");
      assert.equal(load.instrument, "object", "the page script published thInstrument");
      assert.deepEqual(load.languages, ["ko"]);
      // The page can load before the display shows the window on a busy
      // machine: waited for, within a generous limit.
      let windows = await program.windows();
      for (const end = Date.now() + 30000; windows.length !== 1 && Date.now() < end;) {
        await sleep(200);
        windows = await program.windows();
      }
      assert.equal(windows.length, 1, `one window named Tonewick: ${windows.join(", ")}`);
      assert.ok(existsSync(path.join(program.home, "data", "tonewick")), "data folder");
      assert.ok(existsSync(path.join(program.home, "cache", "tonewick")), "cache folder");
      assert.deepEqual(await program.close(), { code: 0, signal: null });
    } finally {
      await endRun(run);
    }
  });

  const links = [
    [[`tonewick://join/${id}`], appURL + "#" + id],
    [[`tonehall://join/${id}`], appURL + "#" + id],
    [[`tonewick://join/${id.toUpperCase()}`], appURL],
    [["--flag", `tonewick://join/${id}`], appURL],
    [[], appURL],
  ];
  for (const [args, first] of links) {
    test(`launch link ${JSON.stringify(args)} opens ${first}`, async () => {
      const run = await startRun({ args });
      try {
        assert.equal(run.load.href, first);
      } finally {
        await endRun(run);
      }
    });
  }

  for (const [language, start] of [["en", "Tonewick could not start."],
                                   ["ko", "Tonewick를 시작할 수 없어요."],
                                   ["ja", "Tonewickを起動できません。"]]) {
    test(`no display: the ${language} launch failure on standard error, status 0`, async () => {
      const program = await Program.start(null, { language, env: { DISPLAY: "" } });
      try {
        const exit = await program.exit();
        assert.deepEqual(exit, { code: 0, signal: null });
        assert.ok(program.output.includes(start), `stderr said: ${program.output}`);
        assert.ok(!program.output.includes("WebView2"), "the Linux wording");
      } finally {
        await program.stop();
      }
    });
  }

  test("popups never open a window or load their page", async () => {
    const run = await startRun();
    try {
      const { app, program } = run;
      app.run(`
        const a = window.open("${appURL}check.html");
        const b = window.open("https://example.com/");
        const link = document.createElement("a");
        link.href = "${appURL}account-info.html"; link.target = "_blank";
        document.body.append(link); link.click();
        report({ type: "popups", a: a === null, b: b === null });`);
      const popups = await app.event((e) => e.type === "popups", { what: "the popups" });
      assert.equal(popups.a, true, "window.open gives no window");
      assert.equal(popups.b, true, "window.open gives no window");
      await sleep(2000);
      assert.equal((await program.windows()).length, 1, "no second window");
      assert.deepEqual(app.requests.filter((r) => r !== "/"), [], "no popup page was loaded");
      assert.deepEqual(app.refused, [], "no popup address was tried");
      const here = app.events.length;
      app.run(`report({ type: "still" })`);
      const still = await app.event((e) => e.type === "still", { from: here });
      assert.equal(still.page, run.load.page, "the first page stays");
    } finally {
      await endRun(run);
    }
  });

  test("the desktop entry hands both link schemes to the program", () => {
    const entry = readFileSync(process.env.TONEWICK_DESKTOP_FILE, "utf8");
    const lines = new Map(entry.split("\n").filter((l) => l.includes("="))
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
    assert.equal(lines.get("Exec"), "tonewick %u");
    assert.deepEqual(lines.get("MimeType").split(";").filter(Boolean).sort(),
                     ["x-scheme-handler/tonehall", "x-scheme-handler/tonewick"]);
    assert.equal(lines.get("Type"), "Application");
    assert.equal(lines.get("Icon"), "tonewick");
  });
});
