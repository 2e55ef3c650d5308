// One running program per profile: a later launch with the same profile hands its
// link to the running program and ends with 0, without a window or a browser;
// the running program brings its window up and posts join::<id> or navigates;
// odd WM_COPYDATA messages are ignored; separate profiles are separate programs.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { describe, test } from "node:test";
import { appURL } from "./lib/texts.mjs";
import { runWine, start } from "./lib/tonewick.mjs";

const id = "0123456789abcdef0123456789abcdef";
const copydata = () => {
  const p = process.env.TONEWICK_COPYDATA;
  if (!p) throw new Error("TONEWICK_COPYDATA is not set: run the integration tests through ctest");
  return p;
};

// A profile of its own for each case, so that the cases (and other suites) run
// side by side.
const profile = () => `D:\\Instance\\${randomBytes(6).toString("hex")}`;

// The first program of a profile, brought up and showing `source`.
async function first(local, source = appURL) {
  const run = await start({ set: { LOCALAPPDATA: local } });
  try {
    await run.standin.bringUp();
    if (source !== null) await run.standin.setSource(source);
  } catch (e) {
    await run.stop();
    throw e;
  }
  return run;
}

// A later launch with the same profile: how it ended, how long it took, and
// whether it started a browser (its stand-in was never called).
async function later(local, args) {
  const begun = Date.now();
  const run = await start({ set: { LOCALAPPDATA: local }, args });
  try {
    const ended = await run.exit();
    return { ...ended, ms: Date.now() - begun, browser: run.standin.socket !== null, pid: await run.pid };
  } finally {
    await run.stop();
  }
}

const texts = (s, from) =>
  s.events.slice(from).filter((e) => e.method === "PostWebMessageAsString").map((e) => e.args.text);
const navigations = (s, from) =>
  s.events.slice(from).filter((e) => e.method === "Navigate").map((e) => e.args.uri);

describe("one program per profile", { concurrency: 4 }, () => {
  test("a later launch with a room link: join:: on the main document, no window, exit 0", async () => {
    const local = profile();
    const run = await first(local);
    try {
      const s = run.standin;
      const from = s.events.length;
      // Every program window that shows while the later launch runs.
      const watching = runWine(copydata(), ["windows", "--ms", "20000"]);
      const second = await later(local, [`tonewick://join/${id}`]);
      console.log(`the later launch ended after ${second.ms} ms (Wine's start included)`);
      assert.equal(second.status, 0, JSON.stringify(second));
      assert.equal(second.browser, false, "the later launch started a browser");
      const post = await s.waitCall("PostWebMessageAsString", { from });
      assert.equal(post.args.text, `join::${id}`);
      assert.deepEqual(navigations(s, from), [], "a room on the main document is no navigation");
      const seen = JSON.parse((await watching).out.trim());
      // Wine gives a gone process's number to the next soon, and other programs
      // run beside this one: a window still there at the end, or first seen only
      // after the later launch had ended (the watch began before it), is not its.
      const theirs = seen.filter((w) => w.pid === second.pid && !w.alive &&
                                        w.first <= second.ms + 1000);
      assert.deepEqual(theirs, [], `the later launch showed a window: ${JSON.stringify(seen)}`);
      assert.ok(seen.some((w) => w.pid === (s.hello?.pid ?? -1)), "the watcher saw the first window");
    } finally {
      await run.stop();
    }
  });

  test("a room link while another page shows: the room's address is opened", async () => {
    const local = profile();
    const run = await first(local, appURL + "check.html");
    try {
      const s = run.standin;
      const from = s.events.length;
      const second = await later(local, [`tonehall://join/${id}`]);
      assert.equal(second.status, 0);
      const nav = await s.waitCall("Navigate", { from });
      assert.equal(nav.args.uri, `${appURL}#${id}`);
      assert.deepEqual(texts(s, from), []);
    } finally {
      await run.stop();
    }
  });

  test("a room link before the first navigation: the program starts at the room", async () => {
    const local = profile();
    const run = await start({ set: { LOCALAPPDATA: local } });
    try {
      const s = run.standin;
      await s.complete("CreateCoreWebView2EnvironmentWithOptions");
      const second = await later(local, [`tonewick://join/${id}`]);
      assert.equal(second.status, 0);
      // The hand-over is handled by the loop: wait for it to have run before the
      // bring-up goes on (a window message behind it is answered after it).
      await s.command("resize", { width: 1000, height: 700 });
      await s.complete("CreateCoreWebView2Controller");
      await s.complete("AddScriptToExecuteOnDocumentCreated");
      const nav = await s.waitCall("Navigate");
      assert.equal(nav.args.uri, `${appURL}#${id}`);
    } finally {
      await run.stop();
    }
  });

  test("no link, or none that names a room: the window is restored, nothing else", async () => {
    const local = profile();
    const run = await first(local);
    try {
      const s = run.standin;
      for (const args of [[], ["--flag", `tonewick://join/${id}`], [`tonewick://join/${id}/`]]) {
        // Minimised (WM_SYSCOMMAND, SC_MINIMIZE), then the later launch.
        await s.command("post", { message: 0x0112, wParam: 0xf020, lParam: 0 });
        const minimised = 0x20000000;
        for (const until = Date.now() + 30000; ; ) {
          if ((await s.command("window")).style & minimised) break;
          assert.ok(Date.now() < until, "the window was not minimised");
        }
        const from = s.events.length;
        const second = await later(local, args);
        assert.equal(second.status, 0, JSON.stringify(args));
        for (const until = Date.now() + 30000; ; ) {
          const w = await s.command("window");
          if (!(w.style & minimised) && w.visible) break;
          assert.ok(Date.now() < until, `still minimised after ${JSON.stringify(args)}: ${JSON.stringify(w)}`);
        }
        assert.deepEqual(texts(s, from), [], JSON.stringify(args));
        assert.deepEqual(navigations(s, from), [], JSON.stringify(args));
      }
    } finally {
      await run.stop();
    }
  });

  test("a running program that does not answer: the later launch still ends", async () => {
    const local = profile();
    const run = await first(local);
    try {
      const s = run.standin;
      const pid = run.unixPid();
      assert.ok(pid, "the first program's process");
      process.kill(pid, "SIGSTOP");
      let second;
      try {
        second = await later(local, [`tonewick://join/${id}`]);
      } finally {
        process.kill(pid, "SIGCONT");
      }
      console.log(`against a stopped program the later launch ended after ${second.ms} ms`);
      assert.equal(second.status, 0, JSON.stringify(second));
      assert.equal(second.browser, false);
      // The running program goes on and still takes a link.
      const from = s.events.length;
      await later(local, [`tonewick://join/${id}`]);
      const post = await s.waitCall("PostWebMessageAsString", { from });
      assert.equal(post.args.text, `join::${id}`);
    } finally {
      await run.stop();
    }
  });

  test("odd WM_COPYDATA messages are ignored; a well-formed one is taken", async () => {
    const run = await first(profile());
    try {
      const s = run.standin;
      const pid = String(s.hello.pid);
      const link = `tonewick://join/${id}`;
      const send = async (...extra) => {
        const r = await runWine(copydata(), ["send", "--pid", pid, ...extra]);
        const line = JSON.parse(r.out.trim().split("\n").at(-1));
        assert.ok("answer" in line, `the helper said ${r.out} ${r.err}`);
        return line.answer;
      };
      const from = s.events.length;
      for (const odd of [
        ["--tag", "0", "--text", link],
        ["--tag", "0x54574b32", "--text", link],
        ["--text", link, "--no-nul"],
        ["--text", link, "--odd"],
        ["--units", "4097"],
        ["--units", "5000", "--no-nul"],
      ]) {
        assert.equal(await send(...odd), 0, `taken: ${JSON.stringify(odd)}`);
      }
      // The longest text is taken (and names no room); then the well-formed link.
      assert.equal(await send("--units", "4096"), 1);
      assert.equal(await send("--text", link), 1);
      const post = await s.waitCall("PostWebMessageAsString", { from });
      assert.equal(post.args.text, `join::${id}`);
      assert.deepEqual(texts(s, from), [`join::${id}`], "only the well-formed message was acted on");
      assert.deepEqual(navigations(s, from), []);
    } finally {
      await run.stop();
    }
  });

  test("separate profiles are separate programs", async () => {
    const [a, b] = [profile(), profile()];
    const one = await first(a);
    try {
      const two = await start({ set: { LOCALAPPDATA: b }, args: [`tonewick://join/${id}`] });
      try {
        const nav = await two.standin.bringUp();
        assert.equal(nav.args.uri, `${appURL}#${id}`);
        assert.notEqual(two.standin.hello.pid, one.standin.hello.pid);
        assert.deepEqual(texts(one.standin, 0), [], "the other profile's program heard the link");
      } finally {
        await two.stop();
      }
    } finally {
      await one.stop();
    }
  });

  test("the profile is one folder whatever its name's case", async () => {
    const local = profile();
    const run = await first(local);
    try {
      const from = run.standin.events.length;
      const second = await later(local.toUpperCase(), [`tonewick://join/${id}`]);
      assert.equal(second.status, 0);
      assert.equal(second.browser, false);
      const post = await run.standin.waitCall("PostWebMessageAsString", { from });
      assert.equal(post.args.text, `join::${id}`);
    } finally {
      await run.stop();
    }
  });
});
