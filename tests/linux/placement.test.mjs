// The window as it was left: tonewick keeps its size and position (X11 has
// positions) in the profile folder's window.json when the window goes and opens
// the next run there; a position on no monitor comes back onto the screen, and a
// damaged file gives the usual window and is replaced.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { Program, display, sleep } from "./lib/program.mjs";

const run = promisify(execFile);
const defaults = { width: 1240, height: 860 };

async function geometry(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id], {
    env: { ...process.env, DISPLAY: display },
  });
  const g = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

async function until(what, check) {
  for (const end = Date.now() + 30000; ; ) {
    const seen = await check();
    if (seen.ok) return seen;
    assert.ok(Date.now() < end, `${what}: ${JSON.stringify(seen)}`);
    await sleep(200);
  }
}

// No application is needed: the window opens (on the offline page) all the same.
async function opened(home) {
  const program = await Program.start(null, { home });
  const id = await program.mainWindow();
  return { program, id };
}

const fileOf = (home) => path.join(home, "data", "tonewick", "window.json");

describe("window placement", { concurrency: 3 }, () => {
  test("size and position round trip; the file is written whole", async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    try {
      const first = await opened(home);
      try {
        const g = await geometry(first.id);
        assert.deepEqual([g.width, g.height], [defaults.width, defaults.height], "no file: the usual window");
        await run("xdotool", ["windowsize", first.id, "1000", "640"], { env: { ...process.env, DISPLAY: display } });
        await run("xdotool", ["windowmove", first.id, "50", "60"], { env: { ...process.env, DISPLAY: display } });
        await until("the window did not take its new place", async () => {
          const now = await geometry(first.id);
          return { ok: now.width === 1000 && now.height === 640 && now.x === 50 && now.y === 60, now };
        });
        assert.deepEqual(await first.program.close(), { code: 0, signal: null });
      } finally {
        await first.program.stop();
      }
      const file = JSON.parse(readFileSync(fileOf(home), "utf8"));
      assert.deepEqual([file.kind, file.width, file.height, file.x, file.y, file.maximized],
                       ["tonewick-window", 1000, 640, 50, 60, false]);
      assert.ok(!readdirSync(path.dirname(fileOf(home))).some((f) => f.startsWith("window.json.")),
                "no temporary file is left");

      const second = await opened(home);
      try {
        const g = await until("the next run did not open where the last one was left", async () => {
          const now = await geometry(second.id);
          return { ok: now.width === 1000 && now.height === 640 && now.x === 50 && now.y === 60, now };
        });
        assert.ok(g.ok);
      } finally {
        await second.program.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("a position on no monitor comes back onto the screen", async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    try {
      mkdirSync(path.dirname(fileOf(home)), { recursive: true, mode: 0o700 });
      writeFileSync(fileOf(home), JSON.stringify({ kind: "tonewick-window", version: 1, width: 900,
                                                   height: 700, x: -20000, y: 15000, maximized: false }));
      const { program, id } = await opened(home);
      try {
        await until("the window is not on the 1920 by 1200 screen", async () => {
          const g = await geometry(id);
          return { ok: g.x >= 0 && g.y >= 0 && g.x + g.width <= 1920 && g.y + g.height <= 1200 &&
                       g.width === 900 && g.height === 700, g };
        });
      } finally {
        await program.stop();
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("a damaged file gives the usual window and is replaced", async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), "tonewick-home-"));
    try {
      mkdirSync(path.dirname(fileOf(home)), { recursive: true, mode: 0o700 });
      writeFileSync(fileOf(home), '{"kind":"tonewick-window","version":1,"width":900,"hei');
      const { program, id } = await opened(home);
      try {
        const g = await geometry(id);
        assert.deepEqual([g.width, g.height], [defaults.width, defaults.height]);
        assert.deepEqual(await program.close(), { code: 0, signal: null });
      } finally {
        await program.stop();
      }
      const file = JSON.parse(readFileSync(fileOf(home), "utf8"));
      assert.deepEqual([file.kind, file.width, file.height], ["tonewick-window", defaults.width, defaults.height]);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
