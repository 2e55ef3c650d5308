// The capture thread asks RealtimeKit for real time, and falls back to a raised
// priority where refused, against a stand-in service on a private bus; capture
// streams whatever the answer. The threads that hand each block on (the window's,
// and the web process's main thread) are asked a raised priority, never real
// time. When the stand-in can apply what it grants (it runs as root), each
// thread's scheduling is read back from /proc.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { test } from "node:test";
import { endRun, instrument, startRun } from "./lib/flow.mjs";
import { RealtimeKit } from "./lib/rtkit.mjs";

const root = process.getuid() === 0;
const SCHED_RR = 2;

// The thread's nice level, real-time priority and policy, from its stat line.
function scheduling(pid, tid) {
  const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { nice: Number(f[16]), priority: Number(f[37]), policy: Number(f[38]) };
}

const cases = [
  { mode: "grant", calls: [["MakeThreadRealtime", 10, "granted"]],
    after: { policy: SCHED_RR, priority: 10 }, handOff: "granted" },
  { mode: "refuse-realtime",
    calls: [["MakeThreadRealtime", 10, "refused"], ["MakeThreadHighPriority", -11, "granted"]],
    after: { policy: 0, nice: -11 }, handOff: "granted" },
  // Refused twice: the thread sets its own nice level, where it may; so are the
  // hand-off threads set.
  { mode: "refuse",
    calls: [["MakeThreadRealtime", 10, "refused"], ["MakeThreadHighPriority", -11, "refused"]],
    after: { policy: 0, nice: -11 }, handOff: "refused" },
];

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

// The hand-off requests: the window's thread (the program's main thread), and
// the main thread of one of the program's web processes, named with its process.
function handOffs(calls, pid) {
  return {
    window: calls.find((k) => k.method === "MakeThreadHighPriority" && k.thread === pid),
    page: calls.find((k) => k.method === "MakeThreadHighPriorityWithPID" && k.thread === k.process &&
                            parentOf(k.process) === pid),
  };
}

// The requests of the program's own threads: WebKit's processes may ask the
// service for their threads too, under the thread names WebKit gives them.
function ours(calls, pid) {
  return calls.filter((k) => {
    try {
      return k.thread !== pid &&
             readFileSync(`/proc/${pid}/task/${k.thread}/comm`, "utf8").trim() === "tonewick";
    } catch {
      return false;
    }
  });
}

for (const c of cases) {
  test(`RealtimeKit: ${c.mode}`, { timeout: 180000 }, async () => {
    const kit = await RealtimeKit.start(c.mode);
    let run;
    try {
      run = await startRun({ env: { PULSE_SERVER: process.env.TONEWICK_PULSE_SERVER,
                                    DBUS_SYSTEM_BUS_ADDRESS: kit.address } });
      const pid = run.program.pid;
      assert.deepEqual(ours(kit.calls, pid), [], "nothing asked before a session");
      run.app.run(instrument(1));
      const [box] = await run.program.boxesUntil(1);
      assert.ok(box, "the consent box");
      await run.program.answer(box, "yes");
      await run.app.event((e) => e.type === "first-block", { what: "the first block" });
      await run.app.until(() => ours(kit.calls, pid).length >= c.calls.length,
                          { what: `the requests; all so far: ${JSON.stringify(kit.calls)}` });

      const asked = ours(kit.calls, pid);
      assert.deepEqual(asked.map((k) => [k.method, k.value, k.answer]), c.calls,
                       JSON.stringify(kit.calls));
      const tid = asked[0].thread;
      assert.ok(asked.every((k) => k.thread === tid), "one thread asks");
      assert.ok(existsSync(`/proc/${pid}/task/${tid}`), `thread ${tid} is the program's`);
      // RealtimeKit's condition: a budget for real-time threads, set before asking.
      assert.equal(asked[0].rttime, "200000");
      if (root) {
        const s = scheduling(pid, tid);
        for (const [k, v] of Object.entries(c.after)) assert.equal(s[k], v, `${k}: ${JSON.stringify(s)}`);
      }

      await run.app.until(() => { const h = handOffs(kit.calls, pid); return h.window && h.page; },
                          { what: `the hand-off threads' requests; all so far: ${JSON.stringify(kit.calls)}` });
      const { window, page } = handOffs(kit.calls, pid);
      for (const k of [window, page]) {
        assert.deepEqual([k.value, k.answer], [-11, c.handOff], JSON.stringify(k));
      }
      assert.ok(!kit.calls.some((k) => k.method.startsWith("MakeThreadRealtime") && k.thread === pid),
                `the window's thread was asked real time: ${JSON.stringify(kit.calls)}`);
      if (root) {
        // Granted or set by the program itself, the level is the same.
        assert.equal(scheduling(pid, pid).nice, -11, "the window's thread");
        assert.equal(scheduling(page.process, page.thread).nice, -11, "the page's thread");
      }
    } finally {
      if (run) await endRun(run);
      kit.stop();
    }
  });
}
