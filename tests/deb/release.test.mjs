// The program of a build to ship has no test-only settings: neither variable's
// name is in it, and with both set it starts as usual (a certificate file that
// does not exist would end a test build's start-up) and sends its first request
// through the system's proxy, not through the one TONEWICK_TEST_PROXY names.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, test } from "node:test";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

const exe = required("TONEWICK_LINUX_EXE");
const display = required("TONEWICK_XVFB_DISPLAY");
const home = mkdtempSync(path.join(os.tmpdir(), "tonewick-release-"));
after(() => rmSync(home, { recursive: true, force: true }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wait = 60000;

// A proxy that answers nothing and records the first line of each request.
async function recorder() {
  const requests = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    let first = "";
    socket.on("data", (d) => {
      if (!first.includes("\r\n")) {
        first += d.toString("latin1");
        if (first.includes("\r\n")) requests.push(first.slice(0, first.indexOf("\r\n")));
      }
    });
    socket.on("error", () => {});
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const close = () => {
    for (const socket of sockets) socket.destroy();
    server.close();
  };
  return { requests, close, url: `http://127.0.0.1:${server.address().port}` };
}

async function windows(pid) {
  try {
    const { stdout } = await promisify(execFile)(
      "xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Tonewick$"],
      { env: { ...process.env, DISPLAY: display } });
    return stdout.trim().split("\n").filter(Boolean);
  } catch (e) {
    if (e.code === 1) return [];
    throw e;
  }
}

async function geometry(id) {
  const { stdout } = await promisify(execFile)("xdotool", ["getwindowgeometry", "--shell", id],
                                               { env: { ...process.env, DISPLAY: display } });
  return Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
}

test("the program contains no test-only variable's name", () => {
  const bytes = readFileSync(exe);
  for (const name of ["TONEWICK_TEST_PROXY", "TONEWICK_TEST_CERTIFICATE", "TONEWICK_TEST_MOCK_CAPTURE"])
    assert.equal(bytes.indexOf(name), -1, `${exe} contains ${name}`);
});

test("the program ignores TONEWICK_TEST_PROXY and TONEWICK_TEST_CERTIFICATE", async () => {
  const testProxy = await recorder();
  const systemProxy = await recorder();
  let output = "";
  const child = spawn(exe, [], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      XDG_RUNTIME_DIR: home,
      DISPLAY: display,
      LANG: "C.UTF-8",
      LANGUAGE: "en",
      TONEWICK_TEST_PROXY: testProxy.url,
      TONEWICK_TEST_CERTIFICATE: path.join(home, "no-such-certificate.pem"),
      // The system's proxy: where the program's requests go when nothing else is
      // set, so that none leaves this machine.
      https_proxy: systemProxy.url,
      http_proxy: systemProxy.url,
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      LIBGL_ALWAYS_SOFTWARE: "1",
      NO_AT_BRIDGE: "1",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  let ended = null;
  const exited = new Promise((r) => child.on("exit", (code, signal) => r((ended = { code, signal }))));
  try {
    // The main window, not the launch failure's box.
    let main = null;
    for (const until = Date.now() + wait; !main; await sleep(200)) {
      const found = await windows(child.pid);
      for (const id of found) if ((await geometry(id)).WIDTH >= 1000) main = id;
      if (ended) assert.fail(`the program ended (${JSON.stringify(ended)}) without a window:\n${output}`);
      if (!main && Date.now() > until) assert.fail(`no main window within ${wait} ms; windows ${found}:\n${output}`);
    }
    // Its first request: the application, through the system's proxy.
    for (const until = Date.now() + wait; systemProxy.requests.length === 0; await sleep(100)) {
      if (Date.now() > until) assert.fail(`no request reached the system's proxy within ${wait} ms:\n${output}`);
    }
    const host = new URL(required("TONEWICK_APP_URL")).host;
    assert.equal(systemProxy.requests[0], `CONNECT ${host}:443 HTTP/1.1`);
    assert.deepEqual(testProxy.requests, [], "nothing went through the test proxy");
    assert.equal((await windows(child.pid)).length, 1, "one window, no box");
    assert.equal(ended, null, "the program still runs");
  } finally {
    child.kill("SIGTERM");
    let timer;
    const gone = await Promise.race([exited, new Promise((r) => (timer = setTimeout(r, 30000, null)))]);
    clearTimeout(timer);
    if (!gone) child.kill("SIGKILL");
    else assert.deepEqual(gone, { code: 0, signal: null }, "SIGTERM ends the program with 0");
    testProxy.close();
    systemProxy.close();
    child.stdout.destroy();
    child.stderr.destroy();
  }
});
