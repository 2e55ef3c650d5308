// After the window has gone and the program's shell with it, the handler objects
// stay (the browser control may still hold them): a completion or an event that
// the control delivers that late must return at once, without a call into the
// control and without touching the shell. The stand-in delivers them as the
// process ends, after main has returned.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appURL, siteURL } from "./lib/texts.mjs";
import { start } from "./lib/tonewick.mjs";

// The replies to the late commands, or a failure naming what did not come.
async function lateReplies(replies, timeout = 20000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("the late deliveries were never answered")), timeout);
  });
  try {
    return await Promise.race([Promise.all(replies), late]);
  } finally {
    clearTimeout(timer);
  }
}

// What the program asked of the browser control after the late line: nothing may
// come once its shell is gone.
function callsAfterLate(s) {
  const at = s.events.findIndex((e) => e.type === "late");
  assert.ok(at >= 0, "the late deliveries ran");
  return s.events
    .slice(at)
    .filter((e) => e.type === "call" && !["created", "destroyed"].includes(e.method))
    .map((e) => `${e.on}.${e.method}`);
}

describe("late deliveries after teardown", { concurrency: 2 }, () => {
  test("a completion delivered after the shell is gone does nothing", async () => {
    const run = await start();
    const s = run.standin;
    try {
      await s.complete("CreateCoreWebView2EnvironmentWithOptions");
      const pending = await s.waitFor((e) => e.method === "CreateCoreWebView2Controller" && e.pending, {
        what: "the controller's creation",
      });
      // The controller arrives only once the program has returned from main.
      const { queued, replies } = s.late([{ cmd: "complete", pending: pending.pending, hr: 0 }]);
      assert.equal((await queued).queued, 1);
      await s.command("close");
      const [completion] = await lateReplies(replies);
      assert.equal(completion.handlerResult, 0, "the handler answers as if it had run");
      assert.equal(completion.method, "CreateCoreWebView2Controller");
      assert.deepEqual(callsAfterLate(s), [], "no call after the shell has gone");
      assert.equal((await run.exit()).status, 0);
      assert.deepEqual(s.leaks(), [], "nothing of the late controller is taken");
    } finally {
      await run.stop();
    }
  });

  test("events delivered after the shell is gone do nothing", async () => {
    const run = await start();
    const s = run.standin;
    try {
      await s.bringUp();
      const open = JSON.stringify({ op: "open", token: "0123456789abcdef0123456789abcdef", locale: "en", channel: 1 });
      const { queued, replies } = s.late([
        { cmd: "navigationStarting", uri: "https://example.com/", userInitiated: true },
        { cmd: "navigationStarting", uri: siteURL + "help", userInitiated: true },
        { cmd: "webMessage", source: appURL, text: open },
        { cmd: "newWindowRequested", uri: siteURL + "help", userInitiated: true },
      ]);
      assert.equal((await queued).queued, 4);
      await s.command("close");
      const [away, site, message, popup] = await lateReplies(replies);
      for (const r of [away, site, message, popup]) {
        assert.equal(r.handlers, 1, `${r.cmd} reached the one registered handler`);
        assert.deepEqual(r.handlerResults, [0]);
        assert.equal(r.argsHeld, 0);
      }
      assert.equal(away.cancelled, false, "the guard's body did not run");
      assert.equal(site.cancelled, false);
      assert.equal(popup.handled, false, "the popup handler's body did not run");
      assert.deepEqual(callsAfterLate(s), [], "no call after the shell has gone");
      assert.equal((await run.exit()).status, 0);
      assert.deepEqual(s.leaks(), []);
    } finally {
      await run.stop();
    }
  });
});
