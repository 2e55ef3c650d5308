// One running program per profile: a later launch with the same profile hands its
// link to the running program and ends with 0, without a window or a browser;
// the running program brings its window up and posts join::<id> or navigates;
// odd WM_COPYDATA messages are ignored; separate profiles are separate programs.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { describe, test } from "node:test";
import { appURL } from "./lib/texts.mjs";
import { paths, runWine, spawnWine, start } from "./lib/tonewick.mjs";

const id = "0123456789abcdef0123456789abcdef";
const other = "fedcba9876543210fedcba9876543210";
// A later launch that finds the profile's program unanswering, or not ours.
const notAnswering = "Tonewick is already running but does not answer. Close it and try again.";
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

// A later launch of the first run's program file with the same profile: how it
// ended, how long it took, whether it started a browser (its stand-in was never
// called), and the boxes it showed (each answered with OK).
async function later(beside, local, args, { watch = true } = {}) {
  const begun = Date.now();
  const run = await start({ set: { LOCALAPPDATA: local }, args, beside });
  try {
    const shown = watch ? run.watchBoxes(1) : Promise.resolve([]);
    const ended = await run.exit();
    return { ...ended, ms: Date.now() - begun, browser: run.standin.socket !== null,
             pid: await run.pid, boxes: await shown };
  } finally {
    await run.stop();
  }
}

const texts = (s, from) =>
  s.events.slice(from).filter((e) => e.method === "PostWebMessageAsString").map((e) => e.args.text);
const navigations = (s, from) =>
  s.events.slice(from).filter((e) => e.method === "Navigate").map((e) => e.args.uri);

// The room of link number n of copydata's --count.
const numbered = (n) => n.toString(16).padStart(32, "0");

// The join texts posted since from, once none came for quiet ms.
async function settledJoins(s, from, quiet = 1500) {
  let seen = -1;
  for (;;) {
    const now = texts(s, from).length;
    if (now === seen) return texts(s, from);
    seen = now;
    await new Promise((r) => setTimeout(r, quiet));
  }
}

describe("one program per profile", { concurrency: 4 }, () => {
  test("a burst of 1,000 links: a handful of join:: posts, ending with the last link", async () => {
    const run = await first(profile());
    try {
      const s = run.standin;
      const from = s.events.length;
      const begun = Date.now();
      const args = ["send", "--pid", String(s.hello.pid), "--count", "1000"];
      let r = await runWine(copydata(), args, { timeout: 240000 });
      // Wine loses a helper now and then before it runs: once more.
      if (r.out.trim() === "") r = await runWine(copydata(), args, { timeout: 240000 });
      const sent = JSON.parse(r.out.trim().split("\n").at(-1));
      assert.equal(sent.sent, 1000, `the helper said ${r.out} ${r.err}`);
      await s.waitFor((e) => e.method === "PostWebMessageAsString" &&
                             e.args.text === `join::${numbered(1000)}`,
                      { what: "the last link's join text", from, timeout: 120000 });
      const landed = Date.now() - begun;
      const joins = await settledJoins(s, from);
      console.log(`burst: 1000 links sent in ${sent.ms} ms gave ${joins.length} join:: posts; ` +
                  `the last landed ${landed} ms after the helper started`);
      assert.equal(joins[0], `join::${numbered(1)}`, "the first link lands at once");
      assert.equal(joins.at(-1), `join::${numbered(1000)}`, "the last link lands last");
      // At most one landing every 250 ms (the stand-in's clock is the program's):
      // the first at once, then the newest each window while the burst lasts.
      const posts = s.events.slice(from).filter((e) => e.method === "PostWebMessageAsString");
      const span = (posts.at(-1).t - posts[0].t) / 1000;
      console.log(`burst: the posts spread over ${Math.round(span)} ms`);
      assert.ok(joins.length <= Math.floor(span / 240) + 1,
                `${joins.length} join:: posts over ${Math.round(span)} ms`);
      assert.equal(new Set(joins).size, joins.length, "a link landed twice");
      assert.deepEqual(navigations(s, from), []);
    } finally {
      await run.stop();
    }
  });

  // A link alone lands while its WM_COPYDATA is handled; a second right after it
  // waits for the window and lands too.
  test("a lone link lands at once; a second within 250 ms lands after it", async () => {
    const run = await first(profile());
    try {
      const s = run.standin;
      const send = async (...extra) => {
        const args = ["send", "--pid", String(s.hello.pid), ...extra];
        let r = await runWine(copydata(), args);
        // Wine loses a helper now and then before it runs: once more.
        if (r.out.trim() === "") r = await runWine(copydata(), args);
        const line = JSON.parse(r.out.trim().split("\n").at(-1));
        assert.equal(line.answer, 1, `the helper said ${r.out} ${r.err}`);
        return line;
      };
      let from = s.events.length;
      await send("--text", `tonewick://join/${id}`);
      // The stand-in reports a call before it returns and answers commands in order
      // on the same connection: the post is already here when the answer is.
      await s.command("pending");
      assert.deepEqual(texts(s, from), [`join::${id}`],
                       "the lone link had not landed when its message was answered");
      await new Promise((r) => setTimeout(r, 500));
      from = s.events.length;
      const pair = await send("--count", "2");
      await s.waitFor((e) => e.method === "PostWebMessageAsString" &&
                             e.args.text === `join::${numbered(2)}`,
                      { what: "the second link's join text", from });
      const joins = await settledJoins(s, from);
      console.log(`a pair of links sent in ${pair.ms} ms gave ${JSON.stringify(joins)}`);
      assert.deepEqual(joins, [`join::${numbered(1)}`, `join::${numbered(2)}`]);
      assert.deepEqual(navigations(s, from), []);
    } finally {
      await run.stop();
    }
  });

  test("a later launch with a room link: join:: on the main document, no window, exit 0", async () => {
    const local = profile();
    const run = await first(local);
    try {
      const s = run.standin;
      const from = s.events.length;
      // Every program window that shows while the later launch runs.
      const watching = runWine(copydata(), ["windows", "--ms", "20000"]);
      const second = await later(run, local, [`tonewick://join/${id}`]);
      console.log(`the later launch ended after ${second.ms} ms (Wine's start included)`);
      assert.equal(second.status, 0, JSON.stringify(second));
      assert.equal(second.browser, false, "the later launch started a browser");
      assert.deepEqual(second.boxes, [], "a link handed over shows no box");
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
      const second = await later(run, local, [`tonehall://join/${id}`]);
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
      const second = await later(run, local, [`tonewick://join/${id}`]);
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

  // Start-up is a chain of completions: a link handed over at any point of it
  // lands exactly once, in its room, whatever the start address was.
  for (const point of ["environment", "controller", "script", "navigation"]) {
    test(`a link handed over before the ${point === "navigation" ? "page shows (after the first navigation)" : point}: it lands exactly once`, async () => {
      const local = profile();
      const run = await start({ set: { LOCALAPPDATA: local }, args: [`tonewick://join/${other}`] });
      try {
        const s = run.standin;
        const steps = ["CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                       "AddScriptToExecuteOnDocumentCreated"];
        const done = { environment: 0, controller: 1, script: 2, navigation: 3 }[point];
        for (const method of steps.slice(0, done)) await s.complete(method);
        if (point === "navigation") {
          await s.waitCall("Navigate");
          await s.setSource(`${appURL}#${other}`);
        } else {
          // The call this point waits on has been made, and not completed.
          await s.waitCall(steps[done]);
        }
        const second = await later(run, local, [`tonewick://join/${id}`]);
        assert.equal(second.status, 0, JSON.stringify(second));
        assert.deepEqual(second.boxes, []);
        for (const method of steps.slice(done)) await s.complete(method);
        if (point === "navigation") {
          const post = await s.waitCall("PostWebMessageAsString");
          assert.equal(post.args.text, `join::${id}`);
        } else {
          await s.waitCall("Navigate");
        }
        // Time for a second landing, had there been one.
        await new Promise((r) => setTimeout(r, 1500));
        await s.command("pending");
        const expected = point === "navigation" ? [`${appURL}#${other}`] : [`${appURL}#${id}`];
        assert.deepEqual(navigations(s, 0), expected, "the navigations");
        assert.deepEqual(texts(s, 0), point === "navigation" ? [`join::${id}`] : [], "the posts");
      } finally {
        await run.stop();
      }
    });
  }

  // Another program of the session takes the lock first: a later launch hands it
  // no link and says that Tonewick does not answer.
  for (const withClass of [false, true]) {
    test(`a squatted lock${withClass ? " with a window of our class" : ""}: no link, a box`, async () => {
      const squat = process.env.TONEWICK_SQUAT;
      assert.ok(squat, "TONEWICK_SQUAT is not set: run the integration tests through ctest");
      const local = profile();
      const squatter = spawnWine(squat, ["--local", local, "--ms", "60000",
                                         ...(withClass ? ["--class"] : [])]);
      let ready = null;
      try {
        ready = await squatter.line((l) => l.ready);
        const begun = Date.now();
        const run = await start({ set: { LOCALAPPDATA: local }, args: [`tonewick://join/${id}`] });
        try {
          const [box] = await run.boxes({ wait: 60000 });
          console.log(`the box came ${Date.now() - begun} ms after the launch (Wine's start included)`);
          assert.ok(box, "no box");
          assert.equal(box.caption, "Tonewick");
          assert.equal(box.text, notAnswering);
          assert.equal(box.icon, "error");
          assert.deepEqual(box.buttons.map((b) => b.id), [1]);
          await run.press(1, { box: box.handle });
          assert.equal((await run.exit()).status, 0);
          assert.equal(run.standin.socket, null, "it started a browser");
        } finally {
          await run.stop();
        }
      } finally {
        if (ready) await runWine(paths.boxes, ["end", "--pid", String(ready.pid)]);
        else squatter.child.kill("SIGKILL");
      }
      await squatter.done;
      assert.deepEqual(squatter.lines.filter((l) => "copied" in l), [],
                       "the squatter was handed the link");
    });
  }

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
        // Wine's X11 side may still be iconifying the window after its style says
        // so, and would undo a restore that came first.
        await new Promise((r) => setTimeout(r, 1000));
        const from = s.events.length;
        const second = await later(run, local, args, { watch: false });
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
        second = await later(run, local, [`tonewick://join/${id}`]);
      } finally {
        process.kill(pid, "SIGCONT");
      }
      console.log(`against a stopped program the later launch ended after ${second.ms} ms`);
      assert.equal(second.status, 0, JSON.stringify(second));
      assert.equal(second.browser, false);
      // It says so, rather than ending without a word.
      assert.deepEqual(second.boxes.map((b) => [b.text, b.icon]), [[notAnswering, "error"]],
                       JSON.stringify(second.boxes));
      // The running program goes on and still takes a link.
      const from = s.events.length;
      await later(run, local, [`tonewick://join/${id}`]);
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
        let r = await runWine(copydata(), ["send", "--pid", pid, ...extra]);
        // Wine loses a helper now and then before it runs: once more.
        if (r.out.trim() === "") r = await runWine(copydata(), ["send", "--pid", pid, ...extra]);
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
      const second = await later(run, local.toUpperCase(), [`tonewick://join/${id}`]);
      assert.equal(second.status, 0);
      assert.equal(second.browser, false);
      const post = await run.standin.waitCall("PostWebMessageAsString", { from });
      assert.equal(post.args.text, `join::${id}`);
    } finally {
      await run.stop();
    }
  });
});
