// The window as it was left: Tonewick.exe keeps its size, position and maximized
// state in the profile folder's window.json when the window goes, and opens the
// next run there; a position on no monitor comes back onto one, and a damaged
// or foreign file gives the usual window (and is replaced when the window goes).
import assert from "node:assert/strict";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { start, windowsPath } from "./lib/tonewick.mjs";

const maximizedStyle = 0x01000000; // WS_MAXIMIZE
const defaults = { width: 1240, height: 860 };

// A local application-data folder of the test's own, so that the file can be
// read and written here; the profile is its Tonehall\WebView2.
async function profile() {
  const local = await mkdtemp(path.join(os.tmpdir(), "tonewick-local-"));
  const folder = path.join(local, "Tonehall", "WebView2");
  return { local, file: path.join(folder, "window.json"), folder };
}

// A run with the window up (the controller is hosted in it), and its window.
async function opened(p) {
  const run = await start({ set: { LOCALAPPDATA: windowsPath(p.local) } });
  await run.standin.complete("CreateCoreWebView2EnvironmentWithOptions");
  await run.standin.complete("CreateCoreWebView2Controller");
  return { run, window: await run.standin.command("window") };
}

async function closed(run) {
  await run.standin.command("close");
  assert.equal((await run.exit()).status, 0);
}

const size = (w) => ({ width: w.rect.right - w.rect.left, height: w.rect.bottom - w.rect.top });

async function saved(p) {
  return JSON.parse(await readFile(p.file, "utf8"));
}

async function until(what, check) {
  for (const end = Date.now() + 30000; ; ) {
    const seen = await check();
    if (seen.ok) return seen;
    assert.ok(Date.now() < end, `${what}: ${JSON.stringify(seen)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe("window placement", { concurrency: 3 }, () => {
  test("size and position round trip; the file is written whole", async () => {
    const p = await profile();
    try {
      const first = await opened(p);
      try {
        assert.deepEqual(size(first.window), defaults, "no file: the usual window");
        await first.run.standin.command("resize", { width: 1000, height: 640 });
        await closed(first.run);
      } finally {
        await first.run.stop();
      }
      const file = await saved(p);
      assert.equal(file.kind, "tonewick-window");
      assert.deepEqual([file.width, file.height, file.maximized], [1000, 640, false]);
      assert.equal(typeof file.x, "number");
      const left = await import("node:fs/promises").then((fs) => fs.readdir(p.folder));
      assert.deepEqual(left, ["window.json"], "no temporary file is left");

      // A place of the test's choosing, then the next run opens exactly there.
      await writeFile(p.file, JSON.stringify({ ...file, x: 40, y: 30, width: 900, height: 700 }));
      const second = await opened(p);
      try {
        const r = second.window.rect;
        assert.deepEqual([r.left, r.top, r.right, r.bottom], [40, 30, 940, 730], JSON.stringify(r));
        assert.equal(second.window.style & maximizedStyle, 0);
        await closed(second.run);
      } finally {
        await second.run.stop();
      }
      const again = await saved(p);
      assert.deepEqual([again.x, again.y, again.width, again.height], [40, 30, 900, 700]);
    } finally {
      await rm(p.local, { recursive: true, force: true });
    }
  });

  test("maximized is kept, with the size to restore to", async () => {
    const p = await profile();
    try {
      const first = await opened(p);
      try {
        await first.run.standin.command("post", { message: 0x0112, wParam: 0xf030, lParam: 0 }); // SC_MAXIMIZE
        await until("the window was not maximized", async () => {
          const w = await first.run.standin.command("window");
          return { ok: (w.style & maximizedStyle) !== 0, style: w.style };
        });
        await closed(first.run);
      } finally {
        await first.run.stop();
      }
      const file = await saved(p);
      assert.equal(file.maximized, true);
      assert.deepEqual([file.width, file.height], [defaults.width, defaults.height], "the restored size");
      const second = await opened(p);
      try {
        assert.notEqual(second.window.style & maximizedStyle, 0, "opens maximized");
      } finally {
        await second.run.stop();
      }
    } finally {
      await rm(p.local, { recursive: true, force: true });
    }
  });

  test("a position on no monitor comes back onto the nearest", async () => {
    const p = await profile();
    try {
      await mkdir(p.folder, { recursive: true });
      const far = { kind: "tonewick-window", version: 1, width: 900, height: 700, x: -20000, y: -15000, maximized: false };
      await writeFile(p.file, JSON.stringify(far));
      const { run, window } = await opened(p);
      try {
        const r = window.rect;
        assert.ok(r.left >= 0 && r.top >= 0, `on the screen: ${JSON.stringify(r)}`);
        assert.deepEqual(size(window), { width: 900, height: 700 }, "the size stays");
      } finally {
        await run.stop();
      }
    } finally {
      await rm(p.local, { recursive: true, force: true });
    }
  });

  for (const [what, text] of [
    ["damaged", '{"kind":"tonewick-window","version":1,"width":900,"hei'],
    ["foreign", JSON.stringify({ kind: "other", version: 1, width: 900, height: 700, x: 5, y: 5, maximized: true })],
  ]) {
    test(`a ${what} file gives the usual window and is replaced`, async () => {
      const p = await profile();
      try {
        await mkdir(p.folder, { recursive: true });
        await writeFile(p.file, text);
        const { run, window } = await opened(p);
        try {
          assert.deepEqual(size(window), defaults);
          assert.equal(window.style & maximizedStyle, 0);
          await closed(run);
        } finally {
          await run.stop();
        }
        const file = await saved(p);
        assert.deepEqual([file.kind, file.width, file.height], ["tonewick-window", defaults.width, defaults.height]);
      } finally {
        await rm(p.local, { recursive: true, force: true });
      }
    });
  }
});
