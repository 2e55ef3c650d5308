// A fresh Wine prefix of a test's own, with its own server, no desktop menu
// entries written into its (scratch) home and windows on the test's display;
// programs run in it without holding up the event loop.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import path from "node:path";

export function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

// Generous: Wine's programs take seconds to start on a loaded machine.
export const wait = 120000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, check, limit = wait) {
  for (const end = Date.now() + limit; ; await sleep(200)) {
    const seen = await check();
    if (seen) return seen;
    if (Date.now() > end) assert.fail(`${what}: not within ${limit} ms`);
  }
}

export class Prefix {
  constructor(scratch, { lang = "en_US.UTF-8" } = {}) {
    this.root = path.join(scratch, "prefix");
    const home = path.join(scratch, "home");
    mkdirSync(home, { recursive: true });
    this.wine = required("TONEWICK_WINE64");
    this.wineserver = required("TONEWICK_WINESERVER");
    this.env = {
      ...process.env,
      WINEPREFIX: this.root,
      HOME: home,
      WINEDEBUG: "-all",
      WINEDLLOVERRIDES: "mscoree,mshtml=;winemenubuilder.exe=d",
      DISPLAY: required("TONEWICK_XVFB_DISPLAY"),
      LANG: lang,
      LC_ALL: lang,
    };
    delete this.env.LANGUAGE;
    delete this.env.LC_MESSAGES;
  }

  // Runs a program to its end; gives its status and output. `extraEnv` may
  // change the language (LANG and LC_ALL) for this program alone. Done when
  // the program has exited and its standard output has ended: Wine's desktop
  // process, started by the first program that needs it, inherits that
  // program's standard error and keeps it open for as long as it runs.
  run(command, args, { extraEnv = {}, timeout = wait } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(command, args, { env: { ...this.env, ...extraEnv }, stdio: ["ignore", "pipe", "pipe"] });
      let out = "";
      let exited = null;
      let ended = false;
      const timer = setTimeout(() => child.kill("SIGKILL"), timeout);
      const done = () => {
        if (exited === null || !ended) return;
        clearTimeout(timer);
        child.stderr.destroy();
        resolve({ ...exited, out });
      };
      child.stdout.on("data", (d) => (out += d));
      child.stderr.on("data", (d) => (out += d));
      child.stdout.on("end", () => {
        ended = true;
        done();
      });
      child.on("error", reject);
      child.on("exit", (status, signal) => {
        exited = { status, signal };
        done();
      });
    });
  }

  runWine(args, options) {
    return this.run(this.wine, args, options);
  }

  // Boots the prefix and waits for its server to end; gives the user folder.
  async boot() {
    const boot = await this.runWine(["wineboot", "-i"], { timeout: 300000 });
    assert.equal(boot.status, 0, `wineboot: ${boot.out}`);
    await this.run(this.wineserver, ["-w"]);
    // No window manager here: Wine would wait for one on every window it hides.
    await this.reg(["add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"]);
    const users = readdirSync(path.join(this.root, "drive_c", "users")).filter((u) => u !== "Public");
    assert.equal(users.length, 1, `one user folder: ${users}`);
    this.user = path.join(this.root, "drive_c", "users", users[0]);
    return this.user;
  }

  // `reg` with the given arguments, which must succeed; retried when Wine lost
  // its output (reg always prints something).
  async reg(args) {
    let r;
    for (let attempt = 0; attempt < 3; attempt++) {
      r = await this.runWine(["reg", ...args]);
      if (r.out.trim() !== "") break;
    }
    assert.equal(r.status, 0, `reg ${args.join(" ")}: ${r.out}`);
    return r.out;
  }

  // Deletes a key with everything under it; a key that is not there is fine.
  async deleteKey(key) {
    const r = await this.runWine(["reg", "delete", key, "/f"]);
    if (r.status !== 0) assert.match(r.out, /unable to find|not found/i, `reg delete ${key}: ${r.out}`);
  }

  async close() {
    await this.run(this.wineserver, ["-k"]).catch(() => {});
  }
}
