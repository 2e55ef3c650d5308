// A PulseAudio pipe source that a test feeds itself, for the suites of both
// programs: a private server whose default source it is, and a feeder on a thread
// of its own that writes a tone into it at the real rate, or nothing.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { Worker } from "node:worker_threads";

export const rate = 48000;
export const channels = 2;
// The name the pipe source shows in device lists.
export const description = "Tonewick-Pipe";

// A PulseAudio server of the test's own whose default source is the pipe source
// "inst" (2 channels of 32-bit float at 48 kHz): nothing comes from it until the
// test writes. With TONEWICK_STACK=pipewire, a PipeWire stack of its own
// (pipewire-start.sh), the pipe source loaded through its Pulse server; its
// native socket lies beside the Pulse one (pipewireFor).
export function pipeServer() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-pipe-"));
  const pipewire = process.env.TONEWICK_STACK === "pipewire";
  const [start, stop] = pipewire ? ["scripts/pipewire-start.sh", "scripts/pipewire-stop.sh"]
                                 : ["scripts/pulse-start.sh", "scripts/pulse-stop.sh"];
  execFileSync("sh", pipewire ? [start, dir, "bare"] : [start, dir, "48000"], { stdio: "ignore" });
  const address = pipewire ? `unix:${dir}/runtime/pulse/native` : `unix:${dir}/native`;
  const fifo = path.join(dir, "inst.fifo");
  const pactl = (...args) => execFileSync("pactl", args, {
    env: { ...process.env, PULSE_SERVER: address }, encoding: "utf8" }).trim();
  // The stack's pipewire-pulse, which hosts the pipe source's node.
  const host = () => readFileSync(path.join(dir, "pids"), "utf8").split("\n").map(Number)
    .find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "pipewire-pulse";
      } catch (_) {
        return false;
      }
    });
  let halted = 0;
  const server = {
    address,
    fifo,
    module: null,
    // PipeWire's pipe source plays silence once its writer stops, so that a source
    // that brings nothing is the process hosting it halted (SIGSTOP): its node
    // then gives the graph nothing. Gives the time it was halted.
    pipewire,
    halt() {
      halted = host();
      if (!halted) throw new Error(`no pipewire-pulse in ${dir}/pids`);
      process.kill(halted, "SIGSTOP");
      return Date.now();
    },
    resume() {
      if (halted) process.kill(halted, "SIGCONT");
      halted = 0;
    },
    // Loads the source (again) with n channels.
    load(n = channels) {
      server.module = pactl("load-module", "module-pipe-source", "source_name=inst",
        `file=${fifo}`, "format=float32le", `rate=${rate}`, `channels=${n}`,
        `source_properties=device.description=${description}`);
      pactl("set-default-source", "inst");
    },
    unload() {
      pactl("unload-module", server.module);
      server.module = null;
    },
    // The source's output streams of the program.
    streams: (pid) => pactl("list", "source-outputs").split("Source Output #")
      .filter((s) => s.includes(`application.process.id = "${pid}"`)).length,
    end() {
      try {
        server.resume();
      } catch (_) {}
      try {
        execFileSync("sh", [stop, dir], { stdio: "ignore" });
      } catch (_) {}
      rmSync(dir, { recursive: true, force: true });
    },
  };
  server.load();
  return server;
}

// Writes a 0.25 sine of 440 Hz on both channels into the pipe at the real rate,
// while on; a pipe whose source went away is opened again once there is one. On
// a thread of its own: the suite's other cases block the main thread now and
// then (pactl, key presses), which must not starve the source.
const feederCode = `
  const { workerData } = require("node:worker_threads");
  const { closeSync, constants, openSync, writeSync } = require("node:fs");
  const { fifo, rate, channels, shared } = workerData;
  const on = new Int32Array(shared, 0, 1);
  const lastWrite = new Float64Array(shared, 8, 1);
  let fd = -1, wasOn = false, startedAt = 0, written = 0, phase = 0;
  let pending = Buffer.alloc(0);
  setInterval(() => {
    const now = Date.now();
    if (Atomics.load(on, 0) === 0) {
      wasOn = false;
      pending = Buffer.alloc(0);
      return;
    }
    if (!wasOn) {
      wasOn = true;
      startedAt = now;
      written = 0;
    }
    if (fd < 0) {
      try {
        fd = openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK);
      } catch (_) {
        return;  // no reader: the source is not loaded
      }
    }
    const due = Math.min(Math.floor(((now - startedAt) * rate) / 1000) - written, rate / 10);
    if (due > 0) {
      const buf = Buffer.alloc(due * channels * 4);
      for (let i = 0; i < due; i++) {
        const v = 0.25 * Math.sin(phase);
        phase += (2 * Math.PI * 440) / rate;
        for (let c = 0; c < channels; c++) buf.writeFloatLE(v, (i * channels + c) * 4);
      }
      written += due;
      pending = Buffer.concat([pending, buf]);
    }
    try {
      while (pending.length > 0) {
        const n = writeSync(fd, pending);
        pending = pending.subarray(n);
        lastWrite[0] = Date.now();
      }
    } catch (e) {
      if (e.code === "EAGAIN") return;  // the pipe is full: the rest goes next time
      // The source was unloaded: its pipe has no reader any more.
      closeSync(fd);
      fd = -1;
      pending = Buffer.alloc(0);
    }
  }, 5);`;

export function feeder(fifo) {
  const shared = new SharedArrayBuffer(16);
  const on = new Int32Array(shared, 0, 1);
  const lastWrite = new Float64Array(shared, 8, 1);
  const worker = new Worker(feederCode, { eval: true, workerData: { fifo, rate, channels, shared } });
  return {
    start: () => Atomics.store(on, 0, 1),
    stop: () => Atomics.store(on, 0, 0),
    get lastWrite() {
      return lastWrite[0];
    },
    close: () => worker.terminate(),
  };
}

