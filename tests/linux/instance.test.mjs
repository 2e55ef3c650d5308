// One running program per profile: a later launch with the same profile hands
// its link over the session bus to the running program and ends with 0, with no
// window and no browser; the running program posts join::<id> on the main
// document or opens the room elsewhere. The command line stays ours; without a
// session bus the program runs alone; separate profiles are separate programs.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appURL } from "./lib/app.mjs";
import { endRun, listenToShell, startRun } from "./lib/flow.mjs";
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

describe("one program per profile", { concurrency: 2 }, () => {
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
