// The page port and the frames of the real program: only a new main-frame
// document ends a session (not a fragment change, not a subframe, which loads as
// the page made it); the port's builtins are its own from the start, with no
// key and no way in left to page script; and each message is judged whole, up
// to the shell's limit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { appURL } from "./lib/app.mjs";
import { endRun, instrument, listenToShell, openMessage, pageStats, post, startRun, token }
  from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const server = process.env.TONEWICK_PULSE_SERVER;

function streams(pid) {
  const out = execFileSync("pactl", ["list", "source-outputs"], {
    env: { ...process.env, PULSE_SERVER: server }, encoding: "utf8" });
  return out.split("Source Output #").filter((s) => s.includes(`application.process.id = "${pid}"`))
    .length;
}

async function live(run) {
  run.app.run(instrument(1));
  const [box] = await run.program.boxesUntil(1);
  assert.ok(box, "the consent box");
  await run.program.answer(box, "yes");
  await run.app.event((e) => e.type === "first-block", { what: "the first block" });
}

// Blocks keep arriving: the figures a second later show more of them, and the
// session was not closed.
async function stillStreaming(run, what) {
  const before = await pageStats(run.app);
  await sleep(1000);
  const after = await pageStats(run.app);
  assert.equal(after.closed, null, `${what}: the session was not closed`);
  assert.ok(after.blocks > before.blocks,
    `${what}: blocks go on arriving (${before.blocks}, then ${after.blocks})`);
  assert.equal(streams(run.program.pid), 1, `${what}: the stream is still open`);
}

// The RSS of the program itself, in KiB.
function rss(pid) {
  const status = execFileSync("cat", [`/proc/${pid}/status`], { encoding: "utf8" });
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

describe("page port and frames", { concurrency: 2 }, () => {
  test("installed, the program finds its web process extension beside its own folder",
    async () => {
      const prefix = mkdtempSync(path.join(os.tmpdir(), "tonewick-install-"));
      try {
        execFileSync(process.env.TONEWICK_CMAKE, ["--install", process.env.TONEWICK_BUILD_DIR,
          "--prefix", prefix], { stdio: "ignore" });
        const program = path.join(prefix, "bin", "tonewick");
        assert.ok(existsSync(program), "the program is installed");
        const run = await startRun({ program });
        try {
          assert.equal(run.load.port, true, "the installed program's page has its port");
          assert.equal(run.load.instrument, "object", "and its page script");
        } finally {
          await endRun(run);
        }
      } finally {
        rmSync(prefix, { recursive: true, force: true });
      }
    });

  test("a fragment change and subframes of every kind end nothing; subframes load", async () => {
    const run = await startRun({ env: { PULSE_SERVER: server } });
    const { app } = run;
    try {
      await live(run);
      // What the page script's "Join by link" does: a same-document navigation.
      app.run(`location.hash = "${token()}"; report({ type: "hashed" });`);
      await app.event((e) => e.type === "hashed", { what: "the fragment change" });
      await stillStreaming(run, "after a fragment change");

      // Four subframes: blank, srcdoc (whose script reports), one of the
      // application, and one of a host the guard would refuse to a main frame.
      const before = { refused: app.refused.length };
      app.run(`
        const add = (set) => { const f = document.createElement("iframe"); set(f);
                               document.body.append(f); return f; };
        add((f) => { f.src = "about:blank"; });
        add((f) => { f.srcdoc = "<p>srcdoc</p><script>fetch('/event', { method: 'POST', " +
          "body: JSON.stringify([{ type: 'srcdoc-ran' }]) });<" + "/script>"; });
        add((f) => { f.src = "${appURL}frame.html"; });
        add((f) => { f.src = "https://example.com/"; });
        report({ type: "framed" });`);
      await app.event((e) => e.type === "srcdoc-ran", { what: "the srcdoc frame's script" });
      const sub = await app.event((e) => e.type === "load" && !e.top,
        { what: "the application's subframe" });
      assert.equal(sub.port, false, "no port in a subframe");
      // The foreign subframe's load is left to the page: its host is asked for.
      await app.until((a) => a.refused.slice(before.refused).some((r) =>
        r.host.startsWith("example.com")), { what: "the foreign subframe's request" });
      await stillStreaming(run, "after four subframes");

      // The control: a main-frame document navigation ends the session.
      app.run(`location.href = "${appURL}check.html"`);
      await app.event((e) => e.type === "load" && e.kind === "check" && e.top,
        { what: "the check page" });
      const end = Date.now() + 20000;
      while (streams(run.program.pid) !== 0 && Date.now() < end) await sleep(150);
      assert.equal(streams(run.program.pid), 0, "the navigation ended the stream");
    } finally {
      await endRun(run);
    }
  });

  test("later scripts that replace builtins see no key and no text, and reach no way in",
    async () => {
      const run = await startRun({ env: { PULSE_SERVER: server } });
      const { app } = run;
      try {
        // Every builtin the port and the page script use at call time, replaced by
        // spies that record what passes through them.
        app.run(`
          window.__seen = [];
          const realApply = Reflect.apply;
          const spy = (owner, name) => {
            const real = owner[name];
            owner[name] = function (...args) {
              for (const a of args) if (typeof a === "string") window.__seen.push(a);
              if (typeof this === "string") window.__seen.push(this);
              return realApply(real, this, args);
            };
          };
          spy(Function.prototype, "call");
          spy(Function.prototype, "apply");
          spy(Function.prototype, "bind");
          spy(Reflect, "apply");
          spy(EventTarget.prototype, "dispatchEvent");
          spy(EventTarget.prototype, "addEventListener");
          spy(String.prototype, "split");
          spy(JSON, "stringify");
          spy(JSON, "parse");
          const names = Object.getOwnPropertyNames(window).filter((n) => /tonewick/i.test(n));
          const descriptor = Object.getOwnPropertyDescriptor(window, "chrome");
          let redefined = true;
          try { Object.defineProperty(window, "chrome", { value: {} }); } catch (_) {
            redefined = false; }
          report({ type: "surface", names,
                   handler: !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.tonewick),
                   configurable: descriptor.configurable, writable: descriptor.writable,
                   frozen: Object.isFrozen(window.chrome.webview), redefined });`);
        const surface = await app.event((e) => e.type === "surface", { what: "the page's view" });
        assert.deepEqual(surface.names, [], "no name of the port on window");
        assert.equal(surface.handler, false, "no WebKit message handler for any frame");
        assert.equal(surface.configurable, false);
        assert.equal(surface.writable, false);
        assert.equal(surface.frozen, true);
        assert.equal(surface.redefined, false, "window.chrome cannot be replaced");

        // The whole flow still works, and the spies saw none of the shell's texts.
        await live(run);
        await sleep(500);
        const from = app.events.length;
        app.run(`report({ type: "seen", texts: window.__seen.filter((t) =>
          /^(ready|pcm|closed):/.test(t) || t.includes('"op"')) })`);
        const seen = await app.event((e) => e.type === "seen", { from, what: "the spies' catch" });
        assert.deepEqual(seen.texts, [], "no message, either way, passed a replaced builtin");
      } finally {
        await endRun(run);
      }
    });

  test("a message is judged whole and refused past the limit before it is read", async () => {
    const run = await startRun();
    const { app, program } = run;
    try {
      const valid = openMessage(token());
      // A NUL and junk after a valid message; a valid message padded with spaces
      // to past the shell's 1024 bytes.
      app.run(listenToShell + post(valid + "\0junk"));
      app.run(post(valid.slice(0, -1) + " ".repeat(1100) + "}"));
      await sleep(2500);
      assert.deepEqual(await program.boxes(), [], "neither asks for consent");

      // Huge texts cost the program nothing it keeps: the figure, not a limit.
      const before = rss(program.pid);
      const t0 = Date.now();
      app.run(`const big = "x".repeat(1 << 20);
        for (let i = 0; i < 200; i++) window.chrome.webview.postMessage(big);
        report({ type: "flooded" });`);
      await app.event((e) => e.type === "flooded", { what: "200 posts of 1 MiB" });
      await sleep(1000);
      console.log(`linux port: 200 MiB of oversized posts in ${Date.now() - t0} ms; program RSS ` +
        `${(before / 1024).toFixed(1)} -> ${(rss(program.pid) / 1024).toFixed(1)} MiB`);

      // The control: the same message whole is heard.
      app.run(post(valid));
      const boxes = await program.boxesUntil(1);
      assert.equal(boxes.length, 1, "the valid message asks for consent");
      await program.answer(boxes[0], "no");
    } finally {
      await endRun(run);
    }
  });
});
