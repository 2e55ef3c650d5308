// Every call of the browser bring-up, made to fail in turn. The calls are not
// listed by hand: a first run answers the whole bring-up with success and records
// every call the program made on the loader, the environment, the controller and
// the web view up to its first navigation. Each call is then failed (it returns
// E_FAIL), each completion it started comes with E_FAIL, and each getter and each
// completion that hands over an object gives none. The table below says, for each
// call and way, whether the program shows the launch-failure box or goes on; a
// call that has no row fails the sweep until one is added.
import assert from "node:assert/strict";
import { test } from "node:test";
import { E_FAIL, IDNO, IDOK, appURL, launchFailure } from "./lib/texts.mjs";
import { start } from "./lib/tonewick.mjs";

const box = "the launch-failure box";
const goesOn = "goes on";

// "kind.method" -> outcome per way: `fail` the call returns E_FAIL, `code` its
// completion comes with E_FAIL, `none` the getter or the completion succeeds but
// hands over nothing. Rows for calls the program does not make (yet) are kept, so
// that a new registration is covered as soon as the program makes it.
const outcomes = {
  "loader.CreateCoreWebView2EnvironmentWithOptions": { fail: box, code: box, none: box },
  "environment.CreateCoreWebView2Controller": { fail: box, code: box, none: box },
  "controller.get_CoreWebView2": { fail: box, none: box },
  "controller.put_Bounds": { fail: goesOn },
  "controller.put_IsVisible": { fail: goesOn },
  "controller.MoveFocus": { fail: goesOn },
  "webview.add_NavigationStarting": { fail: box },
  "webview.add_WebMessageReceived": { fail: box },
  "webview.add_NewWindowRequested": { fail: box },
  // Without the gate any origin would get the control's own prompt.
  "webview.add_PermissionRequested": { fail: box },
  "webview.add_ProcessFailed": { fail: goesOn },
  // Without it a failed start-up shows the engine's own error page, as before.
  "webview.add_NavigationCompleted": { fail: goesOn },
  // The script's id is not used: only the completion's code matters.
  "webview.AddScriptToExecuteOnDocumentCreated": { fail: box, code: box, none: goesOn },
  "webview.Navigate": { fail: box },
};

// The stand-in's own reports and reference counting: not calls that can fail.
const bookkeeping = new Set(["AddRef", "Release", "QueryInterface", "created", "destroyed", "handedOut"]);
const chainKinds = new Set(["loader", "environment", "controller", "webview"]);
const kindOf = (e) => e.on.split("#")[0];

// Completes every pending call as it comes: with E_FAIL for the one of `target`
// when the way is "code", without an object when it is "none", else with success.
function answerBringUp(s, target, way) {
  const errors = [];
  s.follow((e) => {
    if (e.type !== "call" || !e.pending) return;
    const key = `${kindOf(e)}.${e.method}`;
    const args =
      key === target && way === "code"
        ? { hr: E_FAIL }
        : key === target && way === "none"
          ? { hr: 0, object: false }
          : { hr: 0 };
    s.command("complete", { pending: e.pending, ...args }).catch((err) => {
      if (!s.closed) errors.push(err.message);
    });
  });
  return errors;
}

// The calls of a bring-up answered with success, in the order first made, each
// with the ways it can fail.
async function recordBringUp() {
  const run = await start();
  try {
    const s = run.standin;
    const errors = answerBringUp(s, null, null);
    await s.waitFor((e) => e.type === "call" && e.method === "Navigate" && e.hr === 0, {
      what: "the first navigation",
    });
    await s.command("pending"); // whatever the program did next has been reported
    assert.deepEqual(await run.boxes(), [], "no box after a bring-up without failures");
    const seen = new Map();
    for (const e of s.calls()) {
      if (bookkeeping.has(e.method) || !chainKinds.has(kindOf(e)) || !("hr" in e)) continue;
      const key = `${kindOf(e)}.${e.method}`;
      const ways = seen.get(key) ?? new Set(["fail"]);
      if (e.pending) ways.add("code").add("none");
      if (e.method.startsWith("get_")) ways.add("none");
      seen.set(key, ways);
    }
    await s.command("close");
    assert.equal((await run.exit()).status, 0);
    assert.deepEqual(s.leaks(), []);
    assert.deepEqual(s.faults(), []);
    assert.deepEqual(errors, []);
    return [...seen].map(([key, ways]) => ({ key, ways: [...ways] }));
  } finally {
    await run.stop();
  }
}

// The stand-in set to fail the call, for the ways that act on the call itself.
function setupFor(key, way) {
  if (way === "fail") return [{ cmd: "fail", method: key, hr: E_FAIL }];
  if (way === "none" && key.split(".")[1].startsWith("get_"))
    return [{ cmd: "fail", method: key, hr: 0, null: true }];
  return [];
}

const describeWay = {
  fail: "returns E_FAIL",
  code: "completes with E_FAIL",
  none: "gives no object",
};

// One case: the outcome the table gives, then the orderly end in every case.
async function sweepOne(key, way, expected) {
  const run = await start({ setup: setupFor(key, way) });
  try {
    const s = run.standin;
    const errors = answerBringUp(s, key, way);
    if (expected === box) {
      const watching = run.watchBoxes(IDOK);
      // A program that goes on instead is closed, so that the checks fail at once.
      s.waitFor((e) => e.type === "call" && e.method === "Navigate" && e.hr === 0, {
        what: "a navigation",
        timeout: 600000,
      })
        .then(() => s.command("close"))
        .catch(() => {});
      const boxes = await watching;
      const { status } = await run.exit();
      assert.equal(boxes.length, 1, `exactly one box: ${JSON.stringify(boxes)}`);
      assert.equal(boxes[0].caption, "Tonewick");
      assert.equal(boxes[0].text, launchFailure.en);
      assert.equal(boxes[0].icon, "error");
      assert.deepEqual(
        boxes[0].buttons.map((b) => b.id),
        [IDOK],
      );
      assert.equal(status, 0);
      assert.ok(
        s.calls("Navigate").every((e) => e.hr !== 0),
        "no navigation went ahead after the failure",
      );
    } else {
      // No box, and the program goes on: the first navigation is made, and a
      // session opened by the page is asked about and answered.
      const navigation = await s.waitFor(
        (e) => e.type === "call" && e.method === "Navigate" && e.hr === 0,
        { what: "the first navigation" },
      );
      assert.equal(navigation.args.uri, appURL);
      await s.command("pending");
      assert.deepEqual(await run.boxes({ wait: 1000 }), [], "no box");
      const token = "0123456789abcdef0123456789abcdef";
      await s.webMessage(appURL, JSON.stringify({ op: "open", token, locale: "en", channel: 1 }));
      const asked = await run.press(IDNO);
      assert.equal(asked.icon, "question", `the consent box, not ${JSON.stringify(asked)}`);
      await s.waitFor(
        (e) => e.method === "PostWebMessageAsString" && e.args.text === `closed:${token}:cancel`,
        { what: "the declined session's end" },
      );
      await s.command("close");
      assert.equal((await run.exit()).status, 0);
    }
    assert.deepEqual(s.leaks(), [], "the program still holds references at exit");
    assert.deepEqual(s.faults(), []);
    if (s.calls("AddRef").some((e) => e.on.startsWith("controller")))
      assert.equal(s.calls("Close").length, 1, "a held controller is closed when the window goes");
    assert.ok(await run.gone(), "the program's process is gone after its window");
    assert.deepEqual(errors, []);
  } finally {
    await run.stop();
  }
}

test("every call of the bring-up, failed in turn", { concurrency: 4 }, async (t) => {
  const calls = await recordBringUp();
  // The sweep is only as good as its record: the chain's known steps are in it.
  const keys = calls.map((c) => c.key);
  for (const step of [
    "loader.CreateCoreWebView2EnvironmentWithOptions",
    "environment.CreateCoreWebView2Controller",
    "controller.get_CoreWebView2",
    "webview.AddScriptToExecuteOnDocumentCreated",
    "webview.Navigate",
  ])
    assert.ok(keys.includes(step), `${step} is in the record ${JSON.stringify(keys)}`);
  const missing = calls.flatMap(({ key, ways }) =>
    ways.filter((w) => !outcomes[key]?.[w]).map((w) => `${key} (${w})`),
  );
  assert.deepEqual(missing, [], "calls of the bring-up without a row in the outcome table");
  const unused = Object.keys(outcomes).filter((k) => !keys.includes(k));
  console.log(`# bring-up calls: ${keys.join(", ")}`);
  if (unused.length > 0) console.log(`# rows for calls not made: ${unused.join(", ")}`);

  const cases = calls.flatMap(({ key, ways }) => ways.map((way) => ({ key, way })));
  await Promise.all(
    cases.map(({ key, way }) => {
      const expected = outcomes[key][way];
      return t.test(`${key} ${describeWay[way]}: ${expected}`, () => sweepOne(key, way, expected));
    }),
  );
});
