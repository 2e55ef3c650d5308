// One running program per profile: a later launch with the same profile hands
// its link over the session bus to the running program and ends with 0, with no
// window and no browser; the running program posts join::<id> on the main
// document or opens the room elsewhere. The command line stays ours; without a
// session bus the program runs alone; separate profiles are separate programs.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { appURL } from "./lib/app.mjs";
import { endRun, instrument, listenToShell, startRun } from "./lib/flow.mjs";
import { Program, sleep } from "./lib/program.mjs";

const id = "0123456789abcdef0123456789abcdef";

// A later launch with the first run's profile: how it ended, how long it took,
// every window it showed while it ran, and what it printed.
async function later(run, args, env = {}) {
  const begun = Date.now();
  const second = await Program.start(run.app, { args, env, home: run.program.home });
  try {
    const shown = new Set();
    let ended = null;
    second.exited.then((e) => (ended = e));
    while (ended === null && Date.now() - begun < 60000) {
      for (const w of await second.windows()) shown.add(w);
      await sleep(50);
    }
    const exit = await second.exit(30000);
    return { ...exit, ms: Date.now() - begun, windows: [...shown], output: second.output };
  } finally {
    await second.stop();
  }
}

// The first run, its page listening to what the shell posts.
async function listening(options = {}) {
  const run = await startRun(options);
  try {
    const from = run.app.events.length;
    run.app.run(listenToShell);
    await run.app.event((e) => e.type === "listening", { from, what: "the page's listener" });
  } catch (e) {
    await endRun(run);
    throw e;
  }
  return run;
}

const loads = (app) => app.events.filter((e) => e.type === "load" && e.top);
const shellTexts = (app, from) =>
  app.events.slice(from).filter((e) => e.type === "shell").map((e) => e.data);

// The page may report before its window is shown, and a window raised again may
// be unmapped for a moment: waits until the program shows exactly one window.
async function oneWindow(program, limit = 60000) {
  const end = Date.now() + limit;
  let seen = [];
  while (Date.now() < end) {
    seen = await program.windows();
    if (seen.length === 1) return;
    await sleep(200);
  }
  assert.fail(`windows: ${JSON.stringify(seen)}; exit ${program.child.exitCode}; output:\n${program.output}`);
}

const joinTexts = (app, from) => shellTexts(app, from).filter((t) => t.startsWith("join::"));
const other = "fedcba9876543210fedcba9876543210";

// The room of link number n of activate's --count.
const numbered = (n) => n.toString(16).padStart(32, "0");

// Hands links to the first run's program straight over the session bus, in
// order, each with the plain activation a later launch sends beside it.
async function activate(run, extra) {
  const helper = process.env.TONEWICK_ACTIVATE;
  if (!helper) throw new Error("TONEWICK_ACTIVATE is not set: run the suite through ctest");
  const home = run.program.home;
  const { stdout } = await promisify(execFile)(helper, [
    "--profile", path.join(home, "data", "tonewick"),
    "--default", path.join(home, ".local", "share", "tonewick"), "--plain",
    ...extra,
  ], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: process.env.TONEWICK_DBUS_ADDRESS } });
  return JSON.parse(stdout.trim());
}

// The join texts the page has heard since from, once none came for quiet ms.
async function settledJoins(app, from, quiet = 1500) {
  let seen = -1;
  for (;;) {
    const now = joinTexts(app, from).length;
    if (now === seen) return joinTexts(app, from);
    seen = now;
    await sleep(quiet);
  }
}

describe("one program per profile", { concurrency: 2 }, () => {
  test("a burst of 1,000 links: a handful of join:: posts, ending with the last link", async () => {
    const run = await listening();
    try {
      const { app } = run;
      const from = app.events.length;
      const begun = Date.now();
      const sent = await activate(run, ["--count", "1000"]);
      await app.event((e) => e.type === "shell" && e.data === `join::${numbered(1000)}`, {
        from, what: "the last link's join text", limit: 120000 });
      const landed = Date.now() - begun;
      const joins = await settledJoins(app, from);
      console.log(`burst: 1000 links sent in ${sent.ms} ms gave ${joins.length} join:: posts; ` +
                  `the last landed ${landed} ms after the first was sent`);
      assert.equal(joins[0], `join::${numbered(1)}`, "the first link lands at once");
      assert.equal(joins.at(-1), `join::${numbered(1000)}`, "the last link lands last");
      // At most one landing every 250 ms: the first at once, then the newest each
      // window while the program takes the burst in. The page stamps what it hears
      // a little after the shell posts it, so a window may look a little shorter.
      const heard = app.events.slice(from).filter((e) => e.type === "shell" &&
                                                         e.data.startsWith("join::"));
      const span = heard.at(-1).at - heard[0].at;
      console.log(`burst: the page heard the posts over ${span} ms`);
      assert.ok(joins.length <= Math.floor(span / 200) + 1,
                `${joins.length} join:: posts over ${span} ms`);
      assert.equal(new Set(joins).size, joins.length, "a link landed twice");
      assert.equal(loads(app).length, 1, "a page loaded again");
    } finally {
      await endRun(run);
    }
  });

  // The box asks about the room the page shows: a link handed over meanwhile
  // waits, and the newest lands after the answer, once the session has started
  // (Yes) or been cancelled (No).
  for (const [answer, end] of [["yes", "ready"], ["no", "closed"]]) {
    test(`links while the consent box is open land after ${answer}, the newest only`, async () => {
      const run = await listening({ env: { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER } });
      try {
        const { app, program } = run;
        app.run(instrument(1));
        const [box] = await program.boxesUntil(1);
        assert.ok(box, "the consent box");
        const from = app.events.length;
        await activate(run, [`tonewick://join/${id}`]);
        await sleep(400);
        await activate(run, [`tonewick://join/${other}`]);
        // Longer than the links' own wait: they are held by the box, not by it.
        await sleep(1500);
        assert.deepEqual(joinTexts(app, from), [], "a link landed while the box was open");
        await program.answer(box, answer);
        const answered = await app.event((e) => e.type === end, { from, what: `"${end}"` });
        const joined = await app.event((e) => e.type === "shell" && e.data.startsWith("join::"), {
          from, what: "the join text" });
        assert.equal(joined.data, `join::${other}`, "the newest link lands");
        if (answer === "no") {
          assert.ok(app.events.indexOf(joined) > app.events.indexOf(answered),
                    "the link landed before the session was cancelled");
        } else {
          // The session started for the room asked about; the room change after it
          // is the page's own, in the same document, and the session goes on.
          await app.event((e) => e.type === "first-block", { from, what: "the first block" });
          assert.equal(app.events.slice(from).find((e) => e.type === "closed"), undefined,
                       "the session ended");
        }
        assert.deepEqual(await settledJoins(app, from), [`join::${other}`]);
      } finally {
        await endRun(run);
      }
    });
  }

  // A link alone lands at once; a second right after it waits for the window and
  // lands too.
  test("a lone link lands at once, a plain activation beside it drops nothing; a pair lands twice", async () => {
    const run = await listening();
    try {
      const { app } = run;
      let from = app.events.length;
      const sent = await activate(run, [`tonewick://join/${id}`]);
      const done = Date.now();
      await app.event((e) => e.type === "shell", { from, what: "the join text" });
      console.log(`a lone link was heard ${Date.now() - done} ms after it was sent ` +
                  `(sending took ${sent.ms} ms)`);
      assert.deepEqual(await settledJoins(app, from), [`join::${id}`]);
      from = app.events.length;
      await activate(run, ["--count", "2"]);
      await app.event((e) => e.type === "shell" && e.data === `join::${numbered(2)}`, {
        from, what: "the second link's join text" });
      assert.deepEqual(await settledJoins(app, from),
                       [`join::${numbered(1)}`, `join::${numbered(2)}`]);
    } finally {
      await endRun(run);
    }
  });

  test("a later launch with a room link: join:: on the main document, exit 0, no window", async () => {
    const run = await listening();
    try {
      const { app } = run;
      const from = app.events.length;
      const second = await later(run, [`tonewick://join/${id}`]);
      console.log(`the later launch ended after ${second.ms} ms`);
      assert.doesNotMatch(second.output, /WARNING|CRITICAL/, "GLib complained");
      assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null },
                       second.output);
      assert.deepEqual(second.windows, [], "the later launch showed a window");
      await app.event((e) => e.type === "shell" && e.data === `join::${id}`, { from,
        what: "the join text" });
      // The page opened the room in the same document: no new page loaded.
      const asked = app.events.length;
      app.run(`report({ type: "where", hash: location.hash })`);
      const where = await app.event((e) => e.type === "where", { from: asked });
      assert.equal(where.hash, `#${id}`);
      assert.equal(loads(app).length, 1, "a page loaded again");
      await oneWindow(run.program);
    } finally {
      await endRun(run);
    }
  });

  test("a room link while another page shows: the room's address is opened", async () => {
    const run = await startRun();
    try {
      const { app } = run;
      let from = app.events.length;
      app.run(`location.href = "${appURL}check.html";`);
      await app.event((e) => e.type === "load" && e.kind === "check", { from, what: "check.html" });
      from = app.events.length;
      const second = await later(run, [`tonehall://join/${id}`]);
      assert.equal(second.code, 0, second.output);
      const load = await app.event((e) => e.type === "load" && e.top, { from,
        what: "the room's page" });
      assert.equal(load.href, `${appURL}#${id}`);
    } finally {
      await endRun(run);
    }
  });

  test("no link, or one the command-line rule does not take: the application stays", async () => {
    const run = await listening();
    try {
      const { app } = run;
      const from = app.events.length;
      for (const args of [[], ["--flag", `tonewick://join/${id}`], [`tonewick://join/${id}/`]]) {
        const second = await later(run, args);
        assert.equal(second.code, 0, `${JSON.stringify(args)}: ${second.output}`);
        assert.doesNotMatch(second.output, /Unknown option/);
      }
      // A well-formed one after them shows that the page was listening all along.
      await later(run, [`tonewick://join/${id}`]);
      await app.event((e) => e.type === "shell", { from, what: "the last link" });
      assert.deepEqual(shellTexts(app, from), [`join::${id}`]);
      assert.equal(loads(app).length, 1);
    } finally {
      await endRun(run);
    }
  });

  test("a running program that does not answer: the later launch still ends", async () => {
    const run = await listening();
    try {
      const { app, program } = run;
      const from = app.events.length;
      program.child.kill("SIGSTOP");
      let second;
      try {
        second = await later(run, [`tonewick://join/${id}`]);
      } finally {
        program.child.kill("SIGCONT");
      }
      console.log(`against a stopped program the later launch ended after ${second.ms} ms`);
      assert.equal(second.code, 0, second.output);
      assert.deepEqual(second.windows, [], "the later launch showed a window");
      // The running program goes on and still takes a link.
      await later(run, [`tonewick://join/${id}`]);
      await app.event((e) => e.type === "shell" && e.data === `join::${id}`, { from,
        what: "the join text after the stop" });
      assert.equal(loads(app).length, 1);
    } finally {
      await endRun(run);
    }
  });

  test("the command line is ours: --flag and a link opens the application", async () => {
    const run = await startRun({ args: ["--flag", `tonewick://join/${id}`] });
    try {
      assert.equal(run.load.href, appURL);
      assert.doesNotMatch(run.program.output, /Unknown option/);
    } finally {
      await endRun(run);
    }
  });

  test("no session bus: the program runs alone", async () => {
    const run = await startRun({
      args: [`tonewick://join/${id}`],
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/tonewick-bus" },
    });
    try {
      assert.equal(run.load.href, `${appURL}#${id}`);
      await oneWindow(run.program);
    } finally {
      await endRun(run);
    }
  });

  test("separate profiles are separate programs", async () => {
    const one = await listening();
    try {
      const from = one.app.events.length;
      const two = await startRun({ args: [`tonewick://join/${id}`] });
      try {
        assert.equal(two.load.href, `${appURL}#${id}`);
        await oneWindow(two.program);
        assert.deepEqual(shellTexts(one.app, from), [], "the other profile's program heard it");
      } finally {
        await endRun(two);
      }
    } finally {
      await endRun(one);
    }
  });
});
