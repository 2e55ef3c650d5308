// The program on PipeWire, each test on a stack of its own (scripts/pipewire-start.sh:
// 330 Hz on channel 1, 880 Hz on channel 2), since some stop or kill it: its
// capture stream is a native PipeWire node asking for 128 frames at 48 kHz, not
// a client of the Pulse server; TONEWICK_AUDIO=pulse makes it one; and a graph
// that stops answering, or goes, ends the session with "device".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { endRun, instrument, pageStats, startRun } from "./lib/flow.mjs";
import { sleep } from "./lib/program.mjs";

const deviceText = "Check the input device and reconnect.";

function ownStack() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-pw-"));
  execFileSync("sh", ["scripts/pipewire-start.sh", dir, "tones", "48000", "330,880"],
    { stdio: "ignore" });
  const runtime = path.join(dir, "runtime");
  const pids = readFileSync(path.join(dir, "pids"), "utf8").trim().split("\n").map(Number);
  const comm = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch (_) {
      return "";
    }
  };
  const graph = pids.find((pid) => comm(pid) === "pipewire");
  assert.ok(graph > 0, `the test's pipewire runs (${dir})`);
  const env = { ...process.env, PIPEWIRE_RUNTIME_DIR: runtime, XDG_RUNTIME_DIR: runtime };
  return {
    address: `unix:${runtime}/pulse/native`,
    pipewire: graph,
    // The objects of the graph as pw-dump tells them.
    dump: () => JSON.parse(execFileSync("pw-dump", [], { env, encoding: "utf8", timeout: 10000 })),
    // A setting of the graph ("settings" metadata), as a user's configuration sets it.
    metadata: (key, value) =>
      execFileSync("pw-metadata", ["-n", "settings", "0", key, String(value)],
        { env, stdio: "ignore", timeout: 10000 }),
    end() {
      try {
        process.kill(graph, "SIGCONT");
      } catch (_) {}
      try {
        execFileSync("sh", ["scripts/pipewire-stop.sh", dir], { stdio: "ignore" });
      } catch (_) {}
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The program's capture node and the client that made it, from pw-dump.
function captureNode(objects, pid) {
  const nodes = objects.filter((o) => o.type === "PipeWire:Interface:Node" &&
    o.info?.props?.["media.class"] === "Stream/Input/Audio" &&
    String(o.info?.props?.["application.process.id"]) === String(pid));
  if (nodes.length !== 1) return null;
  const clientId = nodes[0].info.props["client.id"];
  const client = objects.find((o) => o.type === "PipeWire:Interface:Client" && o.id === clientId);
  return { node: nodes[0].info.props, client: client?.info?.props ?? {} };
}

async function live(run) {
  run.app.run(instrument(1));
  const boxes = await run.program.boxesUntil(1);
  assert.equal(boxes.length, 1, "one consent box");
  await run.program.answer(boxes[0], "yes");
  const ready = await run.app.event((e) => e.type === "ready", { what: "ready" });
  assert.deepEqual(ready.info, { channel: 1, rate: 48000, frames: 128 });
  await run.app.event((e) => e.type === "first-block", { what: "the first block" });
}

async function captureOf(stack, pid) {
  const end = Date.now() + 20000;
  for (;;) {
    const got = captureNode(stack.dump(), pid);
    if (got) return got;
    if (Date.now() > end) throw new Error(`no capture node of ${pid} in pw-dump`);
    await sleep(200);
  }
}

describe("pipewire", { concurrency: 2 }, () => {
  for (const forced of [null, "pipewire", "pulse"]) {
    const label = forced === null ? "chosen at run time" : `TONEWICK_AUDIO=${forced}`;
    test(`${label}: the capture node and its tone`, async () => {
      const stack = ownStack();
      const env = { PULSE_SERVER: stack.address, ...(forced ? { TONEWICK_AUDIO: forced } : {}) };
      const run = await startRun({ env });
      try {
        await live(run);
        const { node, client } = await captureOf(stack, run.program.pid);
        const api = client["client.api"] ?? node["client.api"] ?? "";
        if (forced === "pulse") {
          assert.equal(api, "pipewire-pulse", "a client of the Pulse server");
        } else {
          assert.notEqual(api, "pipewire-pulse", "a native client, not one of the Pulse server");
          assert.equal(node["node.latency"], "128/48000");
          assert.equal(node["target.object"], "tw");
          assert.doesNotMatch(run.program.output, /audio graph runs at/,
            "the graph runs at the period asked for");
        }
        console.log(`${label}: client.api "${api}", node.latency ${node["node.latency"]}`);
        await sleep(2000);
        const s = await pageStats(run.app);
        assert.ok(s.samples >= 48000, `a second of samples (${s.samples})`);
        const measured = s.crossings / 2;
        assert.ok(Math.abs(measured - 330) < 330 * 0.05, `${measured} Hz, not 330`);
        assert.equal(s.closed, null);
      } finally {
        await endRun(run);
        stack.end();
      }
    });
  }

  // A setting that holds the graph above 128 frames: named once in the log, and
  // the stream still streams.
  for (const [key, value] of [["clock.force-quantum", 256], ["clock.min-quantum", 512]]) {
    test(`${key} = ${value}: the period is logged once with its cause`, async () => {
      const stack = ownStack();
      stack.metadata(key, value);
      const run = await startRun({ env: { PULSE_SERVER: stack.address } });
      try {
        await live(run);
        const note = new RegExp(`audio graph runs at ${value} frames at 48000 Hz .*set by ` +
          `${key.replace(".", "\\.")} = ${value}`);
        const end = Date.now() + 20000;
        while (!note.test(run.program.output) && Date.now() < end) await sleep(200);
        assert.match(run.program.output, note);
        await sleep(1000);
        assert.equal(run.program.output.match(/audio graph runs at/g).length, 1, "logged once");
        const { node } = await captureOf(stack, run.program.pid);
        assert.equal(node["node.latency"], "128/48000", "still asks for 128");
        const s = await pageStats(run.app);
        assert.ok(s.blocks > 300, `blocks come (${s.blocks})`);
      } finally {
        await endRun(run);
        stack.end();
      }
    });
  }

  // Stopped: no cycle comes, and the capture run's stall rule ends the session.
  // Killed: the connection breaks, and the session ends at once.
  for (const signal of ["SIGSTOP", "SIGKILL"]) {
    test(`pipewire ${signal === "SIGSTOP" ? "stopped" : "killed"} during a live session: device`,
      async () => {
        const stack = ownStack();
        const run = await startRun({ env: { PULSE_SERVER: stack.address } });
        try {
          await live(run);
          const at = Date.now();
          process.kill(stack.pipewire, signal);
          const closed = await run.app.event((e) => e.type === "closed", { what: "the end" });
          console.log(`${signal}: "device" ${closed.at - at} ms after the signal`);
          assert.equal(closed.reason, deviceText);
          const s = await pageStats(run.app);
          assert.ok(s.blocks > 0, "blocks came before");
          if (signal === "SIGSTOP") process.kill(stack.pipewire, "SIGCONT");
          assert.deepEqual(await run.program.close(), { code: 0, signal: null });
        } finally {
          await endRun(run);
          stack.end();
        }
      });
  }
});
