// The offline page on Linux: started with an invitation while the service cannot
// be reached (the test proxy drops every connection), the window shows our own
// page and tries again by itself; once the proxy lets connections through, the
// application opens at the invited room with no user action. F5 and Ctrl+R then
// reload the page. The offline page's screenshots go to TONEWICK_SHOTS_DIR.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { App, appHost } from "./lib/app.mjs";
import { Program, sleep } from "./lib/program.mjs";

const run = promisify(execFile);
const room = "fedcba9876543210fedcba9876543210";
const link = `tonewick://join/${room}`;
const shots = process.env.TONEWICK_SHOTS_DIR || path.join(os.tmpdir(), "tonewick-offline-shots");

// The "Try again" button's blue, plain and focused (the link takes the focus).
const buttonColours = ["#3B5BDB", "#2F4AC0"];

async function colours(file) {
  const { stdout } = await run("convert", [file, "-format", "%c", "histogram:info:-"], {
    maxBuffer: 64 << 20,
  });
  return stdout.toUpperCase();
}

// Screenshots of the window until the offline page's button shows; gives the file.
async function offlinePageShot(program, window, name) {
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, name);
  const end = Date.now() + 60000;
  for (;;) {
    await program.screenshot(file, window);
    const seen = await colours(file);
    if (buttonColours.some((c) => seen.includes(c))) return file;
    if (Date.now() > end) throw new Error(`no offline page in ${file}; output:\n${program.output}`);
    await sleep(500);
  }
}

const appRefusals = (app) => app.refused.filter((r) => r.unreachable && r.host.startsWith(appHost));
const mainLoads = (app) => app.events.filter((e) => e.type === "load" && e.kind === "main");

describe("offline page", { concurrency: 1 }, () => {
  for (const language of ["en", "ja"]) {
    test(`${language}: the invitation survives a start-up without the service`, async () => {
      const app = await App.start();
      app.unreachable = true;
      const program = await Program.start(app, { args: [link], language });
      try {
        await app.until((a) => appRefusals(a).length >= 1, { what: "the first attempt", limit: 60000 });
        const window = await program.mainWindow();
        const file = await offlinePageShot(program, window, `offline-page-${language}.png`);
        console.log(`offline page: ${file}`);
        assert.deepEqual(mainLoads(app), [], "nothing of the application loaded");
        // It tries again by itself (2 s after the first failure).
        await app.until((a) => appRefusals(a).length >= 2, { what: "a retry", limit: 60000 });

        app.unreachable = false;
        const loaded = await app.event((e) => e.type === "load" && e.kind === "main", {
          what: "the application, after a retry",
          limit: 90000,
        });
        assert.equal(new URL(loaded.href).hash, `#${room}`, "at the invited room");
        assert.equal(loaded.port, true, "the application has its port");

        // F5 and Ctrl+R reload the application's page, at the same address.
        for (const keys of language === "en" ? ["F5", "ctrl+r"] : []) {
          const before = mainLoads(app).length;
          const reloaded = async () => {
            await program.key(window, keys);
            return app.until((a) => mainLoads(a).length > before && mainLoads(a).at(-1), {
              what: `a reload by ${keys}`,
              limit: 10000,
            });
          };
          // A key pressed before the window has the focus on a busy machine is lost.
          let again;
          for (let tries = 0; !again; ++tries) {
            again = await reloaded().catch((e) => (tries >= 5 ? Promise.reject(e) : null));
          }
          assert.equal(new URL(again.href).hash, `#${room}`, `${keys} keeps the room`);
        }
        assert.equal((await program.close()).code, 0);
      } finally {
        await program.stop();
        await app.close();
      }
    });
  }

  // Started with an invitation to one room, the page moves to another; the network
  // goes and the page reloads: once it is back, the room the page was in opens.
  test("an outage after the page moved to another room: the retry keeps that room", async () => {
    const moved = "0123456789abcdef0123456789abcdef";
    const app = await App.start();
    const program = await Program.start(app, { args: [link] });
    try {
      const first = await app.event((e) => e.type === "load" && e.kind === "main", {
        what: "the invited room", limit: 60000 });
      assert.equal(new URL(first.href).hash, `#${room}`);
      let from = app.events.length;
      app.run(`location.hash = "${moved}"; report({ type: "moved", href: location.href });`);
      await app.event((e) => e.type === "moved", { from, what: "the move" });
      app.unreachable = true;
      const refused = appRefusals(app).length;
      app.run("location.reload();");
      await app.until((a) => appRefusals(a).length > refused, { what: "the reload", limit: 60000 });
      await offlinePageShot(program, await program.mainWindow(), "offline-page-moved.png");
      from = app.events.length;
      app.unreachable = false;
      const loaded = await app.event((e) => e.type === "load" && e.kind === "main", {
        from, what: "the application, after a retry", limit: 90000 });
      assert.equal(new URL(loaded.href).hash, `#${moved}`, "the room the page had moved to");
      assert.equal((await program.close()).code, 0);
    } finally {
      await program.stop();
      await app.close();
    }
  });

  // The page's "Try again" link (Return: it has the focus) and F5 retry at once:
  // each retry comes long before the timer's next turn (16 s, then 32 s, after
  // four and five failures).
  test("the page's link and F5 try again at once", async () => {
    const app = await App.start();
    app.unreachable = true;
    const program = await Program.start(app, { args: [link] });
    try {
      const window = await program.mainWindow();
      const seen = (count, what, limit) =>
        app.until((a) => appRefusals(a).length >= count && Date.now(), { what, limit });
      let at = await seen(4, "four attempts", 90000);
      await offlinePageShot(program, window, "offline-page-keys.png");
      for (const [keys, timer] of [["Return", 16000], ["F5", 32000]]) {
        const count = appRefusals(app).length;
        // A key pressed before the window has the focus is lost: pressed again.
        let got = null;
        while (!got) {
          const left = at + timer - 1000 - Date.now();
          assert.ok(left > 0, `${keys} brought no retry before the timer's turn`);
          await program.key(window, keys);
          got = await seen(count + 1, `a retry by ${keys}`, Math.min(left, 4000)).catch(() => null);
        }
        at = got;
        // The retry failed and the page is back before the next key.
        await offlinePageShot(program, window, "offline-page-keys.png");
      }
      app.unreachable = false;
      await program.key(window, "F5");
      const loaded = await app.event((e) => e.type === "load" && e.kind === "main", {
        what: "the application",
        limit: 90000,
      });
      assert.equal(new URL(loaded.href).hash, `#${room}`);
      assert.equal((await program.close()).code, 0);
    } finally {
      await program.stop();
      await app.close();
    }
  });

  // A certificate the program does not trust: the page says the connection is not
  // secure (the words are the core's, see the unit tests), offers no way around
  // it and keeps trying.
  test("a certificate failure shows the page and keeps trying", async () => {
    const app = await App.start();
    const program = await Program.start(app, {
      args: [link],
      env: { TONEWICK_TEST_CERTIFICATE: "" },
    });
    try {
      const window = await program.mainWindow();
      await app.until((a) => a.tunnels >= 1, { what: "the first attempt", limit: 60000 });
      const file = await offlinePageShot(program, window, "offline-page-insecure-en.png");
      console.log(`not secure: ${file}`);
      await app.until((a) => a.tunnels >= 2, { what: "a retry", limit: 60000 });
      assert.deepEqual(app.requests, [], "nothing was asked of the application");
      assert.equal((await program.close()).code, 0);
    } finally {
      await program.stop();
      await app.close();
    }
  });
});
