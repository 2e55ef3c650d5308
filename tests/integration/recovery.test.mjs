// A browser that cannot stay dead: the stand-in reports each kind of ProcessFailed.
// A render process that exited or hangs: the address shown is loaded again. The
// browser process: the controller is closed and the web view made again in the
// same window, back at that address. Any other process: nothing. After three
// recoveries within a minute the fourth failure shows the stopped page, whose
// "Try again" (and only that) tries once more; nothing loops.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appURL } from "./lib/texts.mjs";
import { documentAddress } from "./lib/standin.mjs";
import { start } from "./lib/tonewick.mjs";

const room = "0123456789abcdef0123456789abcdef";
const shown = `${appURL}#${room}`;
const recoverURL = "https://offline.tonewick.invalid/recover";
const kinds = { browser: 0, renderer: 1, unresponsive: 2 };
// Frame render process, utility, sandbox helper, GPU, plugin, plugin broker,
// unknown, and one a later runtime may add.
const others = [3, 4, 5, 6, 7, 8, 9, 42];

async function running() {
  const run = await start();
  await run.standin.bringUp();
  await run.standin.setSource(shown);
  return run;
}

// The program's calls after mark that change what the window shows.
function steps(s, from) {
  const wanted = new Set(["Navigate", "NavigateToString", "Close", "CreateCoreWebView2EnvironmentWithOptions"]);
  return s.events.slice(from).filter((e) => e.type === "call" && wanted.has(e.method));
}

// Raises one failure; gives what the program did about it once it has handled
// the event (the reply comes after the handler ran).
async function failure(s, kind) {
  const from = s.events.length;
  const reply = await s.command("processFailed", { kind });
  assert.equal(reply.handlers >= 1, true, "a ProcessFailed handler is registered");
  assert.equal(reply.argsHeld, 0, "the event's arguments are not kept");
  await s.command("pending"); // a round trip: anything posted has run too
  return steps(s, from);
}

// The bring-up again after the browser process went: the new web view is set up
// and its first navigation goes to where the old one was.
async function madeAgain(s, from) {
  for (const method of ["CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                        "AddScriptToExecuteOnDocumentCreated"]) {
    const call = await s.waitFor((e) => e.type === "call" && e.method === method && e.pending,
                                 { from, what: `a pending ${method}` });
    const done = await s.command("complete", { pending: call.pending, hr: 0 });
    assert.equal(done.ok, true, JSON.stringify(done));
  }
  const handlers = ["add_NavigationStarting", "add_WebMessageReceived", "add_NewWindowRequested",
                    "add_ProcessFailed", "add_NavigationCompleted"];
  for (const h of handlers) {
    const made = s.events.slice(from).filter((e) => e.type === "call" && e.method === h);
    assert.equal(made.length, 1, `${h} on the new web view`);
  }
}

async function stoppedPageShown(s, did) {
  const page = did.find((e) => e.method === "NavigateToString");
  assert.ok(page, `the stopped page: ${JSON.stringify(did.map((e) => e.method))}`);
  assert.ok(page.args.html.includes("<h1>Tonehall stopped unexpectedly</h1>"), page.args.html);
  assert.ok(page.args.html.includes(`href="${recoverURL}"`));
  const through = await s.navigationStarting(documentAddress(page.args.html));
  assert.equal(through.cancelled, false, "the guard lets the stopped page through");
}

describe("recovery from a failed browser process", { concurrency: 4 }, () => {
  for (const kind of [kinds.renderer, kinds.unresponsive]) {
    test(`render process ${kind === 1 ? "exited" : "unresponsive"}: the address shown again`, async () => {
      const run = await running();
      try {
        const did = await failure(run.standin, kind);
        assert.deepEqual(did.map((e) => [e.method, e.args.uri]), [["Navigate", shown]]);
        await run.standin.command("close");
        assert.equal((await run.exit()).status, 0);
        assert.deepEqual(run.standin.leaks(), []);
      } finally {
        await run.stop();
      }
    });
  }

  test("browser process exited: the controller closed, the web view made again, back at the address", async () => {
    const run = await running();
    const s = run.standin;
    try {
      const from = s.events.length;
      const did = await failure(s, kinds.browser);
      assert.deepEqual(did.map((e) => e.method), ["Close", "CreateCoreWebView2EnvironmentWithOptions"]);
      assert.equal(did[0].on, "controller#1");
      await madeAgain(s, from);
      const navigate = await s.waitCall("Navigate", { from });
      assert.equal(navigate.args.uri, shown);
      assert.equal(navigate.on, "webview#2", "in the new web view");
      const window = await s.command("window");
      const asked = s.calls("CreateCoreWebView2Controller");
      assert.equal(asked.length, 2);
      assert.equal(asked[1].args.parent, window.handle, "in the same window");
      await s.command("close");
      assert.equal((await run.exit()).status, 0);
      assert.deepEqual(s.leaks(), [], "the old controller and web view are let go");
      assert.deepEqual(s.faults(), []);
    } finally {
      await run.stop();
    }
  });

  test(`other processes (${others.join(", ")}): nothing changes, and they never count`, async () => {
    const run = await running();
    try {
      for (const kind of others) assert.deepEqual(await failure(run.standin, kind), [], `kind ${kind}`);
      // Still three recoveries to go.
      for (let i = 0; i < 3; i++)
        assert.deepEqual((await failure(run.standin, kinds.renderer)).map((e) => e.method), ["Navigate"]);
    } finally {
      await run.stop();
    }
  });

  test("three in a minute, then the stopped page; only its button tries again", async () => {
    const run = await running();
    const s = run.standin;
    try {
      for (const kind of [kinds.renderer, kinds.unresponsive, kinds.renderer])
        assert.deepEqual((await failure(s, kind)).map((e) => e.method), ["Navigate"]);
      await stoppedPageShown(s, await failure(s, kinds.renderer));
      // The page stands: no failure and no wait brings anything back by itself.
      for (const kind of [1, 2, 0, 1]) assert.deepEqual(await failure(s, kind), [], `kind ${kind}`);
      // The button.
      const from = s.events.length;
      const pressed = await s.navigationStarting(recoverURL, { userInitiated: true });
      assert.equal(pressed.cancelled, true, "the button's link itself goes nowhere");
      const again = await s.waitCall("Navigate", { from });
      assert.equal(again.args.uri, shown);
      // A fresh count: three more recoveries before the page comes back.
      for (let i = 0; i < 3; i++)
        assert.deepEqual((await failure(s, kinds.renderer)).map((e) => e.method), ["Navigate"]);
      await stoppedPageShown(s, await failure(s, kinds.renderer));
    } finally {
      await run.stop();
    }
  });

  test("browser process exited a fourth time: a new web view shows the stopped page", async () => {
    const run = await running();
    const s = run.standin;
    try {
      for (let i = 0; i < 3; i++) {
        const from = s.events.length;
        await failure(s, kinds.browser);
        await madeAgain(s, from);
        await s.waitCall("Navigate", { from });
        await s.setSource(shown);
      }
      const from = s.events.length;
      const did = await failure(s, kinds.browser);
      assert.deepEqual(did.map((e) => e.method), ["Close", "CreateCoreWebView2EnvironmentWithOptions"]);
      await madeAgain(s, from);
      await s.waitCall("NavigateToString", { from });
      await stoppedPageShown(s, steps(s, from));
      assert.deepEqual(steps(s, from).filter((e) => e.method === "Navigate"), [], "not the application");
      // Its button: made again once more, back at the address.
      const mark = s.events.length;
      await s.navigationStarting(recoverURL, { userInitiated: true });
      await madeAgain(s, mark);
      assert.equal((await s.waitCall("Navigate", { from: mark })).args.uri, shown);
      await s.command("close");
      assert.equal((await run.exit()).status, 0);
      assert.deepEqual(s.leaks(), []);
    } finally {
      await run.stop();
    }
  });
});
