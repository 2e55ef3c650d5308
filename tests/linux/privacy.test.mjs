// What the real program keeps and what it lets out: log-in cookies kept in its
// private profile across runs, no downloads, no connection to a host the guard
// refused, and one browser per click.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync }
  from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { appURL } from "./lib/app.mjs";
import { endRun, startRun } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

// Every file and folder under dir, with its mode, relative to dir.
function walk(dir, out = [], base = dir) {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const info = statSync(full, { throwIfNoEntry: false });
    if (!info) continue;  // gone while we looked
    out.push({ file: path.relative(base, full), mode: info.mode & 0o777, dir: info.isDirectory() });
    if (info.isDirectory()) walk(full, out, base);
  }
  return out;
}

// Waits until check() holds, within a generous limit; says what was seen.
async function until(check, what, seen, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out: ${what}; seen: ${seen()}`);
    await sleep(150);
  }
}

// A link that covers the whole page, so that a click anywhere in the window
// follows it; the page reports the mouse-down it saw.
const fullPageLink = (href, attributes = {}) => `
  const a = document.createElement("a");
  a.href = ${JSON.stringify(href)};
  for (const [k, v] of Object.entries(${JSON.stringify(attributes)})) a.setAttribute(k, v);
  a.textContent = "link";
  a.style.cssText = "position:fixed;inset:0;display:block;background:#eee;z-index:9";
  a.addEventListener("mousedown", () => report({ type: "pressed" }));
  document.body.append(a);
  report({ type: "link" });`;

describe("privacy", { concurrency: 2 }, () => {
  test("the log-in cookie is kept across runs, in a profile only the user can read", async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    // An earlier run's folder left open to others is made private again.
    mkdirSync(path.join(home, "cache", "tonewick"), { recursive: true, mode: 0o755 });
    chmodSync(path.join(home, "cache", "tonewick"), 0o755);
    try {
      const first = await startRun({ home });
      try {
        first.app.run(`return fetch("/login?session=kept-1234").then(() =>
          report({ type: "logged-in", cookies: document.cookie }));`);
        const done = await first.app.event((e) => e.type === "logged-in", { what: "the log-in" });
        assert.equal(done.cookies, "", "the session cookie is HttpOnly");
        assert.deepEqual(await first.program.close(), { code: 0, signal: null });
      } finally {
        await endRun(first);
      }
      const second = await startRun({ home });
      try {
        const root = second.app.cookies.find((c) => c.path === "/");
        assert.ok(root, "the second run asked for the root page");
        assert.equal(root.cookie, "session=kept-1234", "the second run sends the log-in cookie");
        assert.deepEqual(await second.program.close(), { code: 0, signal: null });
      } finally {
        await endRun(second);
      }
      const files = [];
      for (const folder of ["data", "cache"]) {
        const top = path.join(home, folder, "tonewick");
        assert.equal(statSync(top).mode & 0o777, 0o700, `${folder}/tonewick is the user's alone`);
        for (const f of walk(top)) files.push({ ...f, file: path.join(folder, "tonewick", f.file) });
      }
      assert.ok(files.some((f) => f.file === path.join("data", "tonewick", "cookies.sqlite")),
        `the cookie store is in the data folder: ${files.map((f) => f.file).join(", ")}`);
      const open = files.filter((f) => (f.mode & 0o077) !== 0);
      assert.deepEqual(open, [], "nothing in the profile is readable by others");
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("downloads are refused: nothing is written", async () => {
    const run = await startRun();
    const { app, program } = run;
    try {
      const before = new Set(walk(program.home).map((f) => f.file));
      // Download links: a file of the application, a blob, and the root page.
      app.run(`
        const blob = URL.createObjectURL(new Blob(["not to be written"]));
        for (const [href, name] of [["${appURL}download.bin", "a.bin"], [blob, "b.txt"],
                                    ["${appURL}", "page.html"]]) {
          const a = document.createElement("a");
          a.href = href; a.download = name; document.body.append(a); a.click();
        }
        report({ type: "clicked" });`);
      await app.event((e) => e.type === "clicked", { what: "the download links" });
      await sleep(3000);
      const here = app.events.length;
      app.run(`report({ type: "here" })`);
      const still = await app.event((e) => e.type === "here", { from: here, what: "the page" });
      assert.equal(still.page, run.load.page, "the page stays");
      const written = walk(program.home).filter((f) => !f.dir && !before.has(f.file) &&
        !f.file.startsWith("data/tonewick/") && !f.file.startsWith("cache/tonewick/"));
      assert.deepEqual(written, [], "no file written outside the profile");
      const anywhere = walk(program.home).filter((f) => /^(a\.bin|b\.txt|page\.html|download\.bin)/
        .test(path.basename(f.file)));
      assert.deepEqual(anywhere, [], "no downloaded file anywhere in the home folder");
    } finally {
      await endRun(run);
    }
  });

  // Links the guard refuses: a public-site page (to the user's browser) and
  // another host (not followed), each plain and as _blank; one click each. The
  // last link's click also opens public-site pages from script, which WebKit
  // counts as the same user gesture: still one browser.
  const burst = `for (let i = 0; i < 5; i++) window.open("https://tonehall.com/more" + i);
    location.href = "https://tonehall.com/again";`;
  const links = [
    ["https://tonehall.com/about", {}, ["https://tonehall.com/about"]],
    ["https://tonehall.com/pricing", { target: "_blank" }, ["https://tonehall.com/pricing"]],
    ["https://example.com/", {}, []],
    ["https://example.org/", { target: "_blank" }, []],
    // The handler runs before the link's own navigation: its first opens.
    ["https://tonehall.com/burst", { target: "_blank", onclick: burst },
     ["https://tonehall.com/more0"]],
  ];
  test("a click on a refused link reaches no host and opens at most one browser", async () => {
    const run = await startRun({ browser: true });
    const { app, program } = run;
    try {
      for (const [href, attributes, browsers] of links) {
        const what = `${href} ${JSON.stringify(attributes)}`;
        const from = app.events.length;
        const refused = app.refused.length;
        const launched = program.launches().length;
        app.run(fullPageLink(href, attributes));
        await app.event((e) => e.type === "link", { from, what: "the link" });
        await program.click(400, 300);
        await app.event((e) => e.type === "pressed", { from, what: `the click on ${what}` });
        if (browsers.length > 0) {
          await until(() => program.launches().length > launched, `the browser for ${what}`,
            () => JSON.stringify(program.launches()));
        }
        // Time for any further launch or connection to show.
        await sleep(3000);
        assert.deepEqual(program.launches().slice(launched), browsers,
          `browsers started for ${what}`);
        assert.deepEqual(app.refused.slice(refused), [], `no connection attempt for ${what}`);
        const here = app.events.length;
        app.run(`document.querySelector("a[style]").remove(); report({ type: "here" })`);
        const still = await app.event((e) => e.type === "here", { from: here, what: "the page" });
        assert.equal(still.page, run.load.page, `the page stays after ${what}`);
      }
      // The browser runs with the user's own file mode mask, not the program's
      // private one.
      const mask = process.umask();
      assert.deepEqual(program.launchMasks(), program.launches().map(() => mask),
        `the browser's mask is the user's (${mask.toString(8)})`);
    } finally {
      await endRun(run);
    }
  });
});
