// Every way the browser cannot be brought up ends the same: exactly one box,
// caption "Tonewick", the error icon, only OK, the launch-failure text in the
// user's language; then the window goes and the process exits with status 0.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { E_ACCESSDENIED, E_FAIL, IDOK, launchFailure } from "./lib/texts.mjs";
import { start } from "./lib/tonewick.mjs";

// Answers the bring-up step by step: each step's completion with its result, up
// to the step that is to fail. The stand-in's own failures are set before start.
async function answer(s, plan) {
  for (const [method, hr, extra] of plan) await s.complete(method, hr, extra);
}

const env = "CreateCoreWebView2EnvironmentWithOptions";
const ctrl = "CreateCoreWebView2Controller";
const script = "AddScriptToExecuteOnDocumentCreated";
const upToController = [[env, 0]];
const upToScript = [
  [env, 0],
  [ctrl, 0],
];

// A stand-in set to fail method with hr from the start.
const failing = (method, hr = E_FAIL, extra = {}) => ({
  setup: [{ cmd: "fail", method, hr, ...extra }],
});

// name, start options, how the stand-in answers, calls that must not come.
const cases = [
  ["no WebView2Loader.dll", { loader: "none" }],
  ["a loader without the entry", { loader: "noentry" }],
  ["LocalAppData unset", { unset: ["LOCALAPPDATA"] }, [], [env]],
  ["LocalAppData empty", { set: { LOCALAPPDATA: "" } }, [], [env]],
  ["the loader's call fails", failing(env), [], [ctrl]],
  ["the environment completes with a failure", {}, [[env, E_ACCESSDENIED]], [ctrl]],
  ["the environment completes with none", {}, [[env, 0, { object: false }]], [ctrl]],
  ["CreateCoreWebView2Controller fails", failing(ctrl), upToController, ["get_CoreWebView2"]],
  [
    "the controller completes with a failure",
    {},
    [...upToController, [ctrl, E_FAIL]],
    ["get_CoreWebView2", "put_IsVisible"],
  ],
  [
    "the controller completes with none",
    {},
    [...upToController, [ctrl, 0, { object: false }]],
    ["get_CoreWebView2"],
  ],
  [
    "get_CoreWebView2 fails",
    failing("get_CoreWebView2"),
    upToScript,
    ["put_IsVisible", "add_NavigationStarting"],
  ],
  [
    "get_CoreWebView2 gives none",
    failing("get_CoreWebView2", 0, { null: true }),
    upToScript,
    ["put_IsVisible", "add_NavigationStarting"],
  ],
  [
    "add_NavigationStarting fails",
    failing("add_NavigationStarting"),
    upToScript,
    ["add_WebMessageReceived", script],
  ],
  ["add_WebMessageReceived fails", failing("add_WebMessageReceived"), upToScript, [script]],
  ["add_NewWindowRequested fails", failing("add_NewWindowRequested"), upToScript, [script]],
  ["AddScriptToExecuteOnDocumentCreated fails", failing(script), upToScript, ["Navigate"]],
  ["the script completes with a failure", {}, [...upToScript, [script, E_FAIL]], ["Navigate"]],
  ["Navigate fails", failing("Navigate"), [...upToScript, [script, 0]], []],
];

// One run to its end: the boxes it showed (each answered with OK) and its status.
async function failedRun(options, plan = []) {
  const run = await start(options);
  try {
    const watching = run.watchBoxes(IDOK);
    if (run.standin) await answer(run.standin, plan);
    const boxes = await watching;
    const { status } = await run.exit();
    return { run, boxes, status };
  } finally {
    await run.stop();
  }
}

function assertLaunchFailure(boxes, status, lang = "en") {
  assert.equal(boxes.length, 1, `exactly one box: ${JSON.stringify(boxes)}`);
  const [box] = boxes;
  assert.equal(box.caption, "Tonewick");
  assert.equal(box.text, launchFailure[lang]);
  assert.equal(box.icon, "error");
  assert.deepEqual(
    box.buttons.map((b) => b.id),
    [IDOK],
  );
  assert.equal(status, 0);
}

describe("launch failures", { concurrency: 4 }, () => {
  for (const [name, options, plan = [], never = []] of cases) {
    test(name, async () => {
      const { run, boxes, status } = await failedRun(options, plan);
      assertLaunchFailure(boxes, status);
      const s = run.standin;
      if (!s) return;
      for (const method of never)
        assert.deepEqual(s.calls(method), [], `${method} must not be called`);
      // The failure ends in order: whatever the program took, it gave back.
      assert.deepEqual(s.leaks(), [], "the program still holds references at exit");
      assert.deepEqual(s.faults(), []);
      const closed = s.calls("Close");
      if (s.calls("AddRef").some((e) => e.on.startsWith("controller")))
        assert.equal(closed.length, 1, "a held controller is closed when the window goes");
    });
  }

  for (const lang of ["en", "ko", "ja"]) {
    test(`the text follows the Wine language: ${lang}`, async () => {
      const { boxes, status } = await failedRun({ loader: "none", lang });
      assertLaunchFailure(boxes, status, lang);
    });
  }

  test("a private failure message with non-zero parameters is handled the same", async () => {
    const run = await start();
    try {
      const s = run.standin;
      await s.bringUp();
      const watching = run.watchBoxes(IDOK);
      await s.command("post", { message: 0x8003, wParam: 5, lParam: 7 }); // msgFail
      const boxes = await watching;
      assertLaunchFailure(boxes, (await run.exit()).status);
      assert.equal(s.calls("Close").length, 1, "the browser control is closed with the window");
      assert.deepEqual(s.leaks(), []);
      assert.deepEqual(s.faults(), []);
    } finally {
      await run.stop();
    }
  });

  test("a failure late in the chain speaks the language too", async () => {
    const { boxes, status } = await failedRun(
      { lang: "ko", setup: [{ cmd: "fail", method: "Navigate", hr: E_FAIL }] },
      [
        [env, 0],
        [ctrl, 0],
        [script, 0],
      ],
    );
    assertLaunchFailure(boxes, status, "ko");
  });
});
