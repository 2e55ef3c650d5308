// Permissions for the service alone, on Linux: the application's requests for
// the microphone, the camera (both at once, too) and notifications get the
// program's question (a box), once a run; geolocation and clipboard reading are
// refused without one; and a frame of another origin inside the application is
// refused without one, delegated or not. WebKit asks nobody for a device that is
// not there: the test build's TONEWICK_TEST_MOCK_CAPTURE gives WebKit's own
// stand-in camera and microphone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { endRun, startRun } from "./lib/flow.mjs";

// Runs a request in the page; its outcome is reported as { type: "asked", what }.
const request = (what, code) => `(async () => {
  try {
    const value = await (${code});
    report({ type: "asked", what: ${JSON.stringify(what)}, ok: true, value: String(value) });
  } catch (e) {
    report({ type: "asked", what: ${JSON.stringify(what)}, ok: false,
             error: e && (e.name || e.message) || String(e) });
  }
})();`;

const microphone = `navigator.mediaDevices.getUserMedia({ audio: true })
  .then((s) => { s.getTracks().forEach((t) => t.stop()); return "stream"; })`;
const camera = `navigator.mediaDevices.getUserMedia({ video: true })
  .then((s) => { s.getTracks().forEach((t) => t.stop()); return "stream"; })`;
const both = `navigator.mediaDevices.getUserMedia({ audio: true, video: true })
  .then((s) => { s.getTracks().forEach((t) => t.stop()); return "stream"; })`;
const notifications = "Notification.requestPermission()";
const geolocation = `new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(
  () => resolve("position"), (e) => reject({ name: "code " + e.code })))`;
const clipboard = "navigator.clipboard.readText()";

async function outcome(app, what, from) {
  return app.event((e) => e.type === "asked" && e.what === what, { from, what: `the ${what} outcome`, limit: 60000 });
}

// WebKit asks about notifications only for a user's gesture: the request runs on
// a click in the page.
const onClick = (what, code) => `document.addEventListener("click", () => {
    report({ type: "clicked", what: ${JSON.stringify(what)} });
    ${code}
  }, { once: true });
  report({ type: "armed", what: ${JSON.stringify(what)} });`;

// Runs the request on a click, once the page listens for it.
async function clicked(run, what, code) {
  const from = run.app.events.length;
  run.app.run(onClick(what, request(what, code)));
  await run.app.event((e) => e.type === "armed" && e.what === what, { from, what: `${what} armed` });
  // A click before the window has the pointer on a busy display is lost: again.
  for (let i = 0; ; i++) {
    await run.program.click(300, 300);
    const seen = await run.app.event((e) => e.type === "clicked" && e.what === what,
                                     { from, what: `the click for ${what}`, limit: 3000 }).catch(() => null);
    if (seen) return;
    assert.ok(i < 10, `no click reached the page for ${what}`);
  }
}

async function started() {
  return startRun({ env: { TONEWICK_TEST_MOCK_CAPTURE: "1" } });
}

// The request, answered in its box; gives the page's outcome.
async function askedAndAnswered(run, what, code, answer, { click = false } = {}) {
  const from = run.app.events.length;
  if (click) await clicked(run, what, code);
  else run.app.run(request(what, code));
  const boxes = await run.program.boxesUntil(1, 60000);
  assert.equal(boxes.length, 1, `one question for ${what}`);
  await run.program.answer(boxes[0], answer);
  return outcome(run.app, what, from);
}

// The request, with no box before its outcome (and none after).
async function decidedWithoutAsking(run, what, code, { click = false } = {}) {
  const from = run.app.events.length;
  if (click) await clicked(run, what, code);
  else run.app.run(request(what, code));
  const got = await outcome(run.app, what, from);
  assert.deepEqual(await run.program.boxes(), [], `no question for ${what}`);
  return got;
}

describe("permission requests", { concurrency: 2 }, () => {
  test("the application: asked once a run for the microphone and notifications", async () => {
    const run = await started();
    try {
      const mic = await askedAndAnswered(run, "microphone", microphone, "no");
      assert.deepEqual([mic.ok, mic.error], [false, "NotAllowedError"]);
      const again = await decidedWithoutAsking(run, "microphone", microphone);
      assert.deepEqual([again.ok, again.error], [false, "NotAllowedError"], "the answer holds");

      const shown = await askedAndAnswered(run, "notifications", notifications, "yes", { click: true });
      assert.deepEqual([shown.ok, shown.value], [true, "granted"]);
      const still = await decidedWithoutAsking(run, "notifications", notifications, { click: true });
      assert.deepEqual([still.ok, still.value], [true, "granted"], "the answer holds");
    } finally {
      await endRun(run);
    }
  });

  // Each in a run of its own: WebKit keeps a document's grants and denials itself,
  // so that a request for both after one for either may not be asked at all.
  for (const [what, code] of [["camera", camera], ["microphone and camera", both]]) {
    test(`the application: asked once a run for the ${what}`, async () => {
      const run = await started();
      try {
        const first = await askedAndAnswered(run, what, code, "yes");
        assert.deepEqual([first.ok, first.value], [true, "stream"], "allowed: a stream");
        const again = await decidedWithoutAsking(run, what, code);
        assert.deepEqual([again.ok, again.value], [true, "stream"], "the answer holds");
      } finally {
        await endRun(run);
      }
    });
  }

  test("the application: geolocation and clipboard reading refused without a question", async () => {
    const run = await started();
    try {
      const where = await decidedWithoutAsking(run, "geolocation", geolocation);
      assert.deepEqual([where.ok, where.error], [false, "code 1"], "PERMISSION_DENIED");
      const read = await decidedWithoutAsking(run, "clipboard", clipboard);
      assert.equal(read.ok, false, JSON.stringify(read));
    } finally {
      await endRun(run);
    }
  });

  test("a frame of another origin: refused without a question", async () => {
    const run = await started();
    try {
      // A sandboxed frame has an origin of its own, never the application's; it
      // reports to the top document, which reports on.
      const frame = (what, code, delegated) => `
        window.addEventListener("message", (m) => {
          if (m.data && m.data.what === ${JSON.stringify(what)}) report({ type: "asked", ...m.data });
        });
        const f = document.createElement("iframe");
        f.sandbox = "allow-scripts";
        if (${delegated}) f.allow = "microphone *; camera *; geolocation *";
        f.srcdoc = ${JSON.stringify(`<script>(async () => {
          try { const value = await (${code});
                parent.postMessage({ what: ${JSON.stringify(what)}, ok: true, value: String(value) }, "*"); }
          catch (e) { parent.postMessage({ what: ${JSON.stringify(what)}, ok: false,
                                           error: e && (e.name || e.message) || String(e) }, "*"); }
        })();<\/script>`)};
        document.body.appendChild(f);`;
      const cases = [["frame microphone", microphone], ["frame camera", camera],
                     ["frame notifications", notifications], ["frame geolocation", geolocation]];
      // Undelegated, and delegated by the application (allow="microphone *"):
      // refused all the same.
      for (const [what, code, delegated] of [...cases.map((c) => [...c, false]),
                                             ...cases.map(([w, c]) => [`delegated ${w}`, c, true])]) {
        const from = run.app.events.length;
        run.app.run(frame(what, code, delegated));
        const got = await outcome(run.app, what, from);
        assert.deepEqual(await run.program.boxes(), [], `no question for ${what}`);
        assert.ok(!got.ok || got.value === "denied" || got.value === "default", `${what}: ${JSON.stringify(got)}`);
      }
    } finally {
      await endRun(run);
    }
  });
});
