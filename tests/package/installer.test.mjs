// The per-user installer, made with cpack (NSIS) from the build tree and from a
// build that carries the stand-in WebView2Loader.dll, run in a fresh Wine prefix
// of its own: installed silently, every file and registry value read back, the
// command registered for tonewick: started with a link (which must reach the
// program), installed again over the running program, removed silently, and
// nothing left but the browser profile. The build with the loader is signed with
// a throwaway certificate: its installer, the program and the uninstaller it
// writes must carry the signature.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync }
  from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, test } from "node:test";
import { StandIn } from "../integration/lib/standin.mjs";
import { RT_MANIFEST, resources, xpath } from "./lib/resources.mjs";
import { assertSigned, corruptedCopy, makeSigner, verify } from "./lib/signing.mjs";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

const version = required("TONEWICK_VERSION");
const appURL = required("TONEWICK_APP_URL");
const wine = required("TONEWICK_WINE64");
const wineserver = required("TONEWICK_WINESERVER");
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-installer-"));
const prefix = path.join(scratch, "prefix");
const home = path.join(scratch, "home");
mkdirSync(home);
const setupName = `Tonewick-${version}-win64-setup.exe`;
const room = "0123456789abcdef0123456789abcdef";
// Generous: Wine's programs take seconds to start on a loaded machine.
const wait = 120000;

// The fresh prefix: its own server, no desktop menu entries written into the
// (scratch) home, and the display the program's window goes to.
const env = {
  ...process.env,
  WINEPREFIX: prefix,
  HOME: home,
  WINEDEBUG: "-all",
  WINEDLLOVERRIDES: "mscoree,mshtml=;winemenubuilder.exe=d",
  DISPLAY: required("TONEWICK_XVFB_DISPLAY"),
  LANG: "en_US.UTF-8",
  LC_ALL: "en_US.UTF-8",
};
delete env.LANGUAGE;
delete env.LC_MESSAGES;

// Runs a program to its end without holding up the event loop (the stand-in
// answers the program meanwhile); gives its status and output.
function run(command, args, { extraEnv = {}, timeout = wait } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: { ...env, ...extraEnv }, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeout);
    child.on("error", reject);
    child.on("close", (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, out });
    });
  });
}

const runWine = (args, options) => run(wine, args, options);

function ok(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `${command} ${args.join(" ")} ended with ${r.status}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, limit = wait) {
  for (const end = Date.now() + limit; ; await sleep(200)) {
    const seen = await check();
    if (seen) return seen;
    if (Date.now() > end) assert.fail(`${what}: not within ${limit} ms`);
  }
}

// Makes the installer of a configured build tree into a folder of its own.
function pack(buildDir, name) {
  const out = path.join(scratch, name);
  ok(required("CPACK_COMMAND"), ["-G", "NSIS", "--config", path.join(buildDir, "CPackConfig.cmake"), "-B", out]);
  return path.join(out, setupName);
}

// The values of one registry key: name -> { type, data }; null when there is no
// such key. "(Default)" is the default value.
async function values(key) {
  let r;
  // reg always prints something: one that printed nothing was lost by Wine.
  for (let attempt = 0; attempt < 3; attempt++) {
    r = await runWine(["reg", "query", key]);
    if (r.out.trim() !== "") break;
  }
  if (r.status !== 0) {
    assert.match(r.out, /unable to find|not found/i, `reg query ${key} failed: ${r.out}`);
    return null;
  }
  const found = {};
  for (const line of r.out.split(/\r?\n/)) {
    const m = /^ {4}(.+?) {4}(REG_\w+) {4}(.*)$/.exec(line);
    if (m) found[m[1]] = { type: m[2], data: m[3] };
  }
  return found;
}

const sz = (data) => ({ type: "REG_SZ", data });
const dword = (n) => ({ type: "REG_DWORD", data: `0x${n.toString(16)}` });

let user; // the prefix's user folder, Unix path
let installer; // with the stand-in loader
let plainInstaller; // from the build tree, without a loader
let standin;
let program; // the launch helper running the registered command
let signer; // what the installer with the loader is signed with

const local = () => path.join(user, "AppData", "Local");
const installDir = () => path.join(local(), "Programs", "Tonewick");
const shortcut = () =>
  path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Tonewick.lnk");
const profile = () => path.join(local(), "Tonehall", "WebView2");
const windowsInstallDir = () => `C:\\users\\${path.basename(user)}\\AppData\\Local\\Programs\\Tonewick`;

before(async () => {
  plainInstaller = pack(required("TONEWICK_BUILD_DIR"), "plain");
  // The same packaging around the built program, with the stand-in as the loader.
  const build = path.join(scratch, "with-loader");
  mkdirSync(path.join(scratch, "keys"));
  signer = makeSigner(path.join(scratch, "keys"));
  ok(required("CMAKE_COMMAND"), [
    "-S", path.join(required("TONEWICK_SOURCE_DIR"), "tests/package/loader"), "-B", build,
    "-G", required("TONEWICK_GENERATOR"), `-DTONEWICK_EXE=${required("TONEWICK_EXE")}`,
    `-DTONEWICK_VERSION=${version}`, `-DappURL=${appURL}`,
    `-DTONEWICK_WEBVIEW2_LOADER=${required("TONEWICK_STANDIN_DLL")}`,
    `-DTONEWICK_SIGN_CERTIFICATE=${signer.certificate}`, `-DTONEWICK_SIGN_KEY=${signer.key}`,
  ]);
  ok(required("CMAKE_COMMAND"), ["--build", build]);
  installer = pack(build, "with-loader-out");

  const boot = await runWine(["wineboot", "-i"], { timeout: 300000 });
  assert.equal(boot.status, 0, `wineboot: ${boot.out}`);
  await run(wineserver, ["-w"]);
  // No window manager here: Wine would wait for one on every window it hides.
  const managed = await runWine(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                                 "/t", "REG_SZ", "/d", "N", "/f"]);
  assert.equal(managed.status, 0, managed.out);
  const users = readdirSync(path.join(prefix, "drive_c", "users")).filter((u) => u !== "Public");
  assert.equal(users.length, 1, `one user folder: ${users}`);
  user = path.join(prefix, "drive_c", "users", users[0]);
});

after(async () => {
  standin?.close();
  program?.child.kill("SIGKILL");
  await run(wineserver, ["-k"]).catch(() => {});
  rmSync(scratch, { recursive: true, force: true });
});

describe("the installer", { concurrency: false }, () => {
  test("is Tonewick-<version>-win64-setup.exe and asks for no elevation", () => {
    for (const file of [plainInstaller, installer]) {
      assert.ok(existsSync(file), `${file} was made`);
      const manifests = resources(file).filter((r) => r.type === RT_MANIFEST);
      assert.equal(manifests.length, 1, "one manifest");
      const xml = manifests[0].data.toString("utf8");
      assert.equal(xpath(xml, "string(//*[local-name()='requestedExecutionLevel']/@level)"), "asInvoker");
    }
  });

  test("/S installs the files, the shortcut and the registry values", async () => {
    const r = await runWine([installer, "/S"]);
    assert.equal(r.status, 0, `the installer ended with ${r.status}: ${r.out}`);
    assert.deepEqual(readdirSync(installDir()).sort(), [
      "LICENSE.txt", "README.txt", "Tonewick.exe", "Uninstall.exe", "WebView2Loader.dll",
      "install.log", "tonewick-icon.png", "tonewick.ico",
    ]);
    // This prefix has no WebView2 Runtime: said in the log, nothing shown.
    const said = readFileSync(path.join(installDir(), "install.log"), "utf16le");
    assert.match(said, /WebView2 Runtime: not installed\. Tonewick needs it: https:\/\/go\.microsoft\.com\/fwlink\/p\/\?LinkId=2124703/);
    const loader = readFileSync(path.join(installDir(), "WebView2Loader.dll"));
    assert.ok(loader.equals(readFileSync(required("TONEWICK_STANDIN_DLL"))), "the build's loader");
    const guide = readFileSync(path.join(installDir(), "README.txt"), "utf8");
    assert.ok(guide.includes(setupName), "the guide names the installer");
    assert.ok(guide.includes("Tonewick comes with it"), "the guide says the loader is there");
    assert.ok(statSync(shortcut()).size > 0, "the Start-menu shortcut");
    assert.ok(readFileSync(shortcut()).toString("utf16le").includes("Tonewick.exe") ||
              readFileSync(shortcut()).toString("latin1").includes("Tonewick.exe"), "the shortcut starts Tonewick.exe");

    const dir = windowsInstallDir();
    const command = `"${dir}\\Tonewick.exe" "%1"`;
    for (const scheme of ["tonewick", "tonehall"]) {
      const key = `HKCU\\Software\\Classes\\${scheme}`;
      assert.deepEqual(await values(key), { "(Default)": sz("URL:Tonewick link"), "URL Protocol": sz("") }, key);
      assert.deepEqual(await values(`${key}\\DefaultIcon`), { "(Default)": sz(`${dir}\\tonewick.ico`) });
      assert.deepEqual(await values(`${key}\\shell\\open\\command`), { "(Default)": sz(command) });
    }
    const entry = await values("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tonewick");
    const size = Number(entry?.EstimatedSize?.data);
    const bytes = readdirSync(installDir()).reduce((n, f) => n + statSync(path.join(installDir(), f)).size, 0);
    assert.ok(Math.abs(size - bytes / 1024) <= 16, `EstimatedSize ${size} KB for ${bytes} bytes`);
    assert.deepEqual(entry, {
      DisplayName: sz("Tonewick"),
      DisplayVersion: sz(version),
      Publisher: sz("Tonehall"),
      DisplayIcon: sz(`${dir}\\tonewick.ico`),
      InstallLocation: sz(dir),
      UninstallString: sz(`"${dir}\\Uninstall.exe"`),
      QuietUninstallString: sz(`"${dir}\\Uninstall.exe" /S`),
      NoModify: dword(1),
      NoRepair: dword(1),
      EstimatedSize: entry?.EstimatedSize,
    });
  });

  test("the installer, the program and the uninstaller it wrote are signed; a build without a certificate is not",
       () => {
    for (const file of [installer, path.join(installDir(), "Tonewick.exe"), path.join(installDir(), "Uninstall.exe")]) {
      assertSigned(file, signer, null);
    }
    const copy = corruptedCopy(path.join(installDir(), "Uninstall.exe"), path.join(scratch, "Uninstall-corrupted.exe"));
    const corrupted = verify(copy, signer);
    assert.notEqual(corrupted.status, 0, `a corrupted uninstaller verified:\n${corrupted.out}`);
    const plain = verify(plainInstaller, signer);
    assert.match(plain.out, /No signature found/i, "the build tree's installer is unsigned");
  });

  test("the command registered for tonewick: hands the link to the program", async () => {
    const registered = (await values("HKCU\\Software\\Classes\\tonewick\\shell\\open\\command"))["(Default)"].data;
    const line = registered.replace("%1", `tonewick://join/${room}`);
    standin = await StandIn.listen();
    // Wine now and then loses a program it was starting (on a loaded machine):
    // a launch helper that ended without starting the program is started again.
    const tries = [];
    for (let attempt = 1; ; attempt++) {
      const child = spawn(wine, [required("TONEWICK_LAUNCH"), "--command-line", line], {
        env: { ...env, TONEWICK_STANDIN_PORT: String(standin.port) },
        stdio: ["ignore", "pipe", "pipe"],
      });
      program = { child, exit: null, pid: null };
      let stderr = "";
      child.stderr.on("data", (d) => (stderr += d));
      const started = new Promise((resolve) => {
        program.exited = new Promise((ended) => {
          readline.createInterface({ input: child.stdout }).on("line", (l) => {
            const msg = l.trim().startsWith("{") ? JSON.parse(l) : {};
            if ("pid" in msg) resolve((program.pid = msg.pid));
            if ("error" in msg || "exit" in msg) ended((program.exit = msg));
          });
          child.on("close", (code) => {
            ended((program.exit ??= { launchStatus: code, stderr }));
            resolve(null);
          });
        });
      });
      if ((await started) !== null) break;
      tries.push(JSON.stringify(program.exit));
      if (attempt >= 3) assert.fail(`the registered command did not start: ${tries.join("; ")}`);
    }
    const seen = () => `the launch helper: ${JSON.stringify(program.exit)}; the stand-in: ` +
      `${standin.socket ? "connected" : "not connected"}, ${JSON.stringify(standin.events.slice(0, 5))}`;
    const environment = await standin.waitCall("CreateCoreWebView2EnvironmentWithOptions", { timeout: wait })
      .catch((e) => assert.fail(`${e.message}; ${seen()}`));
    assert.equal(environment.args.userDataFolder,
                 `C:\\users\\${path.basename(user)}\\AppData\\Local\\Tonehall\\WebView2`);
    const navigate = await standin.bringUp().catch((e) => assert.fail(`${e.message}; ${seen()}`));
    assert.equal(navigate.args.uri, `${appURL}#${room}`, "the invited room");
  });

  test("installing again closes the running program and replaces the install", async () => {
    assert.equal(program.exit, null, "the program still runs");
    writeFileSync(path.join(installDir(), "README.txt"), "an older guide");
    // The program's profile, which nothing may remove.
    mkdirSync(profile(), { recursive: true });
    writeFileSync(path.join(profile(), "kept.txt"), "the user's data");
    const r = await runWine([installer, "/S"]);
    assert.equal(r.status, 0, `the installer ended with ${r.status}: ${r.out}`);
    assert.ok(program.exit !== null, "the program had ended when the installer finished");
    assert.equal(program.exit.exit, 0, `the program ended in order: ${JSON.stringify(program.exit)}`);
    const guide = readFileSync(path.join(installDir(), "README.txt"), "utf8");
    assert.ok(guide.includes(setupName), "the guide was replaced");
    assert.equal(readdirSync(installDir()).length, 8, "the same files");
    const command = await values("HKCU\\Software\\Classes\\tonewick\\shell\\open\\command");
    assert.equal(command["(Default)"].data, `"${windowsInstallDir()}\\Tonewick.exe" "%1"`);
  });

  test("a Tonewick that does not close stops a silent install, which changes nothing", async () => {
    writeFileSync(path.join(installDir(), "README.txt"), "the guide before");
    const child = spawn(wine, [required("TONEWICK_STUBBORN"), String(wait)], { env, stdio: ["ignore", "pipe", "ignore"] });
    try {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("the stubborn window did not start")), wait);
        readline.createInterface({ input: child.stdout }).on("line", (l) => {
          if (l.includes('"ready"')) {
            clearTimeout(timer);
            resolve();
          }
        });
      });
      const started = Date.now();
      const r = await runWine([installer, "/S"]);
      assert.equal(r.status, 2, `the installer gave up (status 2), not ${r.status}: ${r.out}`);
      assert.ok(Date.now() - started >= 10000, "after waiting for the program to close");
      assert.equal(readFileSync(path.join(installDir(), "README.txt"), "utf8"), "the guide before",
                   "no file replaced");
      assert.equal(child.exitCode, null, "the window was not forced shut");
    } finally {
      child.kill("SIGKILL");
    }
  });

  test("the quiet uninstall removes every file and key and keeps the profile", async () => {
    const entry = await values("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tonewick");
    const quiet = entry.QuietUninstallString.data;
    // The uninstaller runs from a copy of itself and returns at once: wait for
    // what it does.
    const r = await run(wine, [required("TONEWICK_LAUNCH"), "--command-line", quiet]);
    assert.equal(r.status, 0, `the uninstaller ended with ${r.status}: ${r.out}`);
    await until("the install folder removed", () => !existsSync(installDir()));
    assert.ok(!existsSync(shortcut()), "the shortcut removed");
    for (const key of [
      "HKCU\\Software\\Classes\\tonewick",
      "HKCU\\Software\\Classes\\tonehall",
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tonewick",
    ]) {
      assert.equal(await values(key), null, `${key} removed`);
    }
    assert.equal(readFileSync(path.join(profile(), "kept.txt"), "utf8"), "the user's data", "the profile kept");
    // Nothing named for the program is left in the user's folders.
    const left = [];
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (/tonewick/i.test(e.name)) left.push(path.relative(user, p));
        if (e.isDirectory() && !e.isSymbolicLink()) walk(p);
      }
    };
    walk(user);
    assert.deepEqual(left, [], "nothing of Tonewick left");
  });

  test("the build tree's installer, without a loader, installs and removes the same way", async () => {
    const r = await runWine([plainInstaller, "/S"]);
    assert.equal(r.status, 0, r.out);
    assert.deepEqual(readdirSync(installDir()).sort(), [
      "LICENSE.txt", "README.txt", "Tonewick.exe", "Uninstall.exe", "install.log", "tonewick-icon.png",
      "tonewick.ico",
    ]);
    const guide = readFileSync(path.join(installDir(), "README.txt"), "utf8");
    assert.ok(guide.includes("This build of Tonewick does not include it"), "the guide says where to get the loader");
    const u = await run(wine, [path.join(installDir(), "Uninstall.exe"), "/S"]);
    assert.equal(u.status, 0, u.out);
    await until("the install folder removed", () => !existsSync(installDir()));
    assert.equal(await values("HKCU\\Software\\Classes\\tonewick"), null);
  });
});
