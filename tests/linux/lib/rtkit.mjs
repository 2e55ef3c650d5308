// A private message bus with the stand-in RealtimeKit (tests/linux/fake_rtkit.cpp)
// on it: give the program DBUS_SYSTEM_BUS_ADDRESS: bus.address, and read what it
// asked in bus.calls.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

// Lines of a child's output, as they come, each to onLine.
export function lines(stream, onLine) {
  let rest = "";
  stream.on("data", (d) => {
    rest += d;
    const parts = rest.split("\n");
    rest = parts.pop();
    for (const l of parts) onLine(l);
  });
}

function firstLine(child, what, limit = 30000) {
  return new Promise((resolve, reject) => {
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${limit} ms: ${err}`)), limit);
    child.once("exit", (code) => reject(new Error(`${what}: exited with ${code}: ${err}`)));
    lines(child.stdout, (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
}

export class RealtimeKit {
  // mode: "grant", "refuse-realtime" or "refuse"; exe: the stand-in's program.
  static async start(mode, exe = process.env.TONEWICK_FAKE_RTKIT) {
    if (!exe) throw new Error("TONEWICK_FAKE_RTKIT names no program");
    const kit = new RealtimeKit();
    kit.dir = mkdtempSync(path.join(os.tmpdir(), "tonewick-bus-"));
    const config = path.join(kit.dir, "bus.conf");
    // Anyone may own and call anything: the bus is this test's alone.
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${kit.dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
`);
    kit.daemon = spawn("dbus-daemon", ["--config-file", config, "--nofork", "--nopidfile",
                                        "--print-address=1"],
                       { stdio: ["ignore", "pipe", "pipe"] });
    try {
      kit.address = (await firstLine(kit.daemon, "bus address")).trim();
      kit.service = spawn(exe, [mode], {
        env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: kit.address },
        stdio: ["ignore", "pipe", "pipe"],
      });
      const ready = await firstLine(kit.service, "stand-in RealtimeKit");
      if (ready !== "ready") throw new Error(`stand-in RealtimeKit said ${ready}`);
      kit.calls = [];
      lines(kit.service.stdout, (l) => {
        const [method, thread, value, rttime, answer, process] = l.split(" ");
        kit.calls.push({ method, thread: Number(thread), value: Number(value),
                         rttime: rttime.replace(/^rttime=/, ""), answer,
                         ...(process !== undefined ? { process: Number(process) } : {}) });
      });
    } catch (e) {
      kit.stop();
      throw e;
    }
    return kit;
  }

  stop() {
    for (const c of [this.service, this.daemon]) {
      if (c && c.exitCode === null && c.signalCode === null) c.kill("SIGTERM");
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
