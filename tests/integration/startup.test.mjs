// Start-up: the window, the profile folder, the browser's bounds and the icon.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { png } from "./lib/png.mjs";
import { start } from "./lib/tonewick.mjs";

// Runs the program to a full bring-up, hands the run to body, then closes the
// window and checks the orderly end: exit status 0 and nothing left held.
async function withRunning(options, body) {
  const run = await start(options);
  try {
    const s = run.standin;
    await s.bringUp();
    await body(run, s);
    await s.command("close");
    const { status } = await run.exit();
    assert.equal(status, 0);
    assert.deepEqual(s.leaks(), [], "the program still holds references at exit");
    assert.deepEqual(s.faults(), []);
  } finally {
    await run.stop();
  }
}

describe("start-up", { concurrency: 4 }, () => {
  test("window class, title and size; the browser fills the client area", async () => {
    await withRunning({}, async (run, s) => {
      // The window's thread hands each block to the control: a step above normal.
      assert.equal(s.hello.priority, 1, JSON.stringify(s.hello));
      const w = await s.command("window");
      assert.equal(w.class, "TonewickWindow");
      assert.equal(w.title, "Tonewick");
      assert.equal(w.width, 1240, JSON.stringify(w));
      assert.equal(w.height, 860);
      assert.ok(w.visible);
      assert.equal(w.icon, false, "no icon file, no icon");

      const [first] = s.calls("put_Bounds");
      assert.ok(first, "the controller was sized when it came");
      assert.deepEqual(first.args.bounds, first.client);
      assert.deepEqual(first.args.bounds, w.client);
      assert.equal(s.calls("put_IsVisible")[0]?.args.visible, 1);

      // WM_SIZE is answered with the new client rectangle.
      for (const [width, height] of [
        [900, 640],
        [1400, 1000],
      ]) {
        const from = s.events.length;
        const resized = await s.command("resize", { width, height });
        const bounds = s.events.slice(from).filter((e) => e.method === "put_Bounds");
        assert.ok(bounds.length > 0, "WM_SIZE set the bounds");
        assert.deepEqual(bounds.at(-1).args.bounds, resized.client);
        assert.equal(resized.width, width);
      }
    });
  });

  test("the profile folder lies under LocalAppData", async () => {
    for (const [local, profile] of [
      ["D:\\Local", "D:\\Local\\Tonehall\\WebView2"],
      ["C:\\Users\\Ada\\AppData\\Local", "C:\\Users\\Ada\\AppData\\Local\\Tonehall\\WebView2"],
    ]) {
      const run = await start({ set: { LOCALAPPDATA: local } });
      try {
        const call = await run.standin.waitCall("CreateCoreWebView2EnvironmentWithOptions");
        assert.equal(call.args.userDataFolder, profile);
        assert.equal(call.args.browserExecutableFolder, null);
        assert.equal(call.args.options, null);
        assert.notEqual(call.args.handler, null);
      } finally {
        await run.stop();
      }
    }
  });

  // The icon file is used only when it holds more than 8 bytes.
  const image = png(32);
  for (const [name, bytes, used] of [
    ["a PNG image", image, true],
    ["exactly the 8-byte PNG signature", image.subarray(0, 8), false],
    ["an empty file", Buffer.alloc(0), false],
  ]) {
    test(`icon file holding ${name}: ${used ? "used" : "not used"}`, async () => {
      await withRunning({ icon: bytes }, async (run, s) => {
        const w = await s.command("window");
        assert.equal(w.icon, used);
        if (used) assert.deepEqual(w.iconSize, [32, 32]);
      });
    });
  }

  test("WM_SIZE and WM_SETFOCUS before the controller exists do nothing", async () => {
    const run = await start();
    try {
      const s = run.standin;
      await s.complete("CreateCoreWebView2EnvironmentWithOptions");
      await s.waitCall("CreateCoreWebView2Controller");
      await s.command("resize", { width: 1000, height: 700 });
      await s.command("post", { message: 0x0007 }); // WM_SETFOCUS
      await s.command("pending");
      assert.deepEqual(s.calls("put_Bounds"), []);
      assert.deepEqual(s.calls("MoveFocus"), []);
      // The controller that then comes is sized to the window as it is now.
      const ctrl = await s.complete("CreateCoreWebView2Controller");
      assert.ok(ctrl.object);
      const w = await s.command("window");
      assert.deepEqual(s.calls("put_Bounds")[0].args.bounds, w.client);
      await s.command("close");
      assert.equal((await run.exit()).status, 0);
    } finally {
      await run.stop();
    }
  });

  test("WM_SETFOCUS moves the focus into the browser", async () => {
    await withRunning({}, async (run, s) => {
      await s.command("post", { message: 0x0007 }); // WM_SETFOCUS
      await s.command("pending");
      const focus = s.calls("MoveFocus");
      assert.ok(focus.length > 0);
      assert.equal(focus.at(-1).args.reason, 0, "COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC");
    });
  });

});

describe("window destruction", () => {
  test("Close comes first, then the last releases of controller and web view", async () => {
    const run = await start();
    try {
      const s = run.standin;
      await s.bringUp();
      const from = s.events.length;
      await s.command("close");
      assert.equal((await run.exit()).status, 0);
      const after = s.events.slice(from).filter((e) => e.type === "call");
      const close = after.findIndex((e) => e.method === "Close" && e.on.startsWith("controller"));
      assert.ok(close >= 0, "the controller is closed");
      const lastRelease = (kind) =>
        after.findIndex((e) => e.method === "Release" && e.on.startsWith(kind) && e.held === 0);
      assert.ok(lastRelease("controller") > close, "the controller is released after Close");
      assert.ok(lastRelease("webview") > close, "the web view is released after Close");
      assert.ok(
        after.slice(close + 1).every((e) => !(e.on.startsWith("controller") && e.method === "Close")),
        "Close once",
      );
      assert.deepEqual(s.leaks(), []);
      assert.deepEqual(s.faults(), []);
    } finally {
      await run.stop();
    }
  });
});
