// The installer's look for the WebView2 Runtime, in a fresh Wine prefix (which
// has no runtime): silent installs with and without the registry value where
// the runtime registers itself, a build that carries a stand-in bootstrapper,
// and an installer with its window, whose notice is answered as a person would.
// Each outcome is read from install.log in the install folder.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, test } from "node:test";
import { Prefix, required, sleep, until, wait } from "./lib/prefix.mjs";

const version = required("TONEWICK_VERSION");
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-runtime-"));
const prefix = new Prefix(scratch);
const setupName = `Tonewick-${version}-win64-setup.exe`;
const client = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const machineKey = `HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\${client}`;
const userKey = `HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\${client}`;
const download = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
const missingLine = `WebView2 Runtime: not installed. Tonewick needs it: ${download}`;
// What the stand-in bootstrapper writes down, and the browser the prefix's
// winebrowser opens pages with.
const record = path.join(scratch, "bootstrapper-ran.txt");
const opened = path.join(scratch, "opened.txt");

function ok(command, args) {
  const r = spawnSync(command, args, { encoding: "utf8" });
  assert.equal(r.status, 0, `${command} ${args.join(" ")} ended with ${r.status}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

function pack(buildDir, name) {
  const out = path.join(scratch, name);
  ok(required("CPACK_COMMAND"), ["-G", "NSIS", "--config", path.join(buildDir, "CPackConfig.cmake"), "-B", out]);
  return path.join(out, setupName);
}

let plain; // the build tree's installer
let withBootstrapper; // the same with the stand-in bootstrapper
const installDir = () => path.join(prefix.user, "AppData", "Local", "Programs", "Tonewick");
const installLog = () => readFileSync(path.join(installDir(), "install.log"), "utf16le").replace(/^\uFEFF/, "");

// Puts the runtime's registry values as given ({ machine, user }: a version,
// "" for an empty value, undefined for none).
async function runtime({ machine, user } = {}) {
  for (const [key, value] of [[machineKey, machine], [userKey, user]]) {
    await prefix.deleteKey(key);
    if (value !== undefined) await prefix.reg(["add", key, "/v", "pv", "/t", "REG_SZ", "/d", value, "/f"]);
  }
}

// A silent install, which must end by itself (a box it showed would wait for
// an answer) with status 0; gives install.log's lines.
async function silent(setup, extraEnv = {}) {
  rmSync(record, { force: true });
  const r = await prefix.runWine([setup, "/S"], { extraEnv });
  assert.equal(r.status, 0, `the installer ended with ${r.status}: ${r.out}`);
  assert.ok(existsSync(path.join(installDir(), "Tonewick.exe")), "Tonewick installed");
  const lines = installLog().split("\r\n");
  assert.equal(lines.at(-1), "", "install.log ends with a line end");
  assert.equal(lines[0], `Tonewick ${version} installed into C:\\users\\${path.basename(prefix.user)}` +
                         "\\AppData\\Local\\Programs\\Tonewick");
  return lines.slice(1, -1);
}

before(async () => {
  plain = pack(required("TONEWICK_BUILD_DIR"), "plain");
  const build = path.join(scratch, "with-bootstrapper");
  ok(required("CMAKE_COMMAND"), [
    "-S", path.join(required("TONEWICK_SOURCE_DIR"), "tests/package/loader"), "-B", build,
    "-G", required("TONEWICK_GENERATOR"), `-DTONEWICK_EXE=${required("TONEWICK_EXE")}`,
    `-DTONEWICK_VERSION=${version}`, `-DappURL=${required("TONEWICK_APP_URL")}`,
    `-DTONEWICK_WEBVIEW2_BOOTSTRAPPER=${required("TONEWICK_BOOTSTRAPPER")}`,
  ]);
  ok(required("CMAKE_COMMAND"), ["--build", build]);
  withBootstrapper = pack(build, "with-bootstrapper-out");
  await prefix.boot();
  // winebrowser tries each of these Unix programs with the page's address.
  const browser = path.join(scratch, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  await prefix.reg(["add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/t", "REG_SZ", "/d", browser,
                    "/f"]);
});

after(async () => {
  await prefix.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe("the installer and the WebView2 Runtime", { concurrency: false }, () => {
  test("silent installs log what the registry says, show nothing, and always install", async () => {
    const cases = [
      ["no value anywhere", {}, [missingLine]],
      ["for every user (WOW6432Node)", { machine: "120.0.2210.91" },
       ["WebView2 Runtime: version 120.0.2210.91 is installed (for every user)"]],
      ["for this user", { user: "121.0.2277.83" },
       ["WebView2 Runtime: version 121.0.2277.83 is installed (for this user)"]],
      ["0.0.0.0 for every user, another for this user", { machine: "0.0.0.0", user: "119.0.1.1" },
       ["WebView2 Runtime: version 119.0.1.1 is installed (for this user)"]],
      ["0.0.0.0, left by an uninstalled runtime", { machine: "0.0.0.0" }, [missingLine]],
      ["empty values", { machine: "", user: "" }, [missingLine]],
      ["0.0.0.0 for this user", { user: "0.0.0.0" }, [missingLine]],
    ];
    for (const [what, values, expected] of cases) {
      await runtime(values);
      assert.deepEqual(await silent(plain), expected, what);
    }
    assert.ok(!existsSync(opened), "no page opened by a silent install");
  });

  test("with the bootstrapper, a missing runtime is installed silently for this user", async () => {
    await runtime({});
    const lines = await silent(withBootstrapper, { TONEWICK_BOOTSTRAPPER_RECORD: toWindows(record) });
    // The stand-in ran here without installing anything (no version given).
    assert.deepEqual(readFileSync(record, "utf8"), "/silent /install\n", "run once, silently");
    assert.deepEqual(lines, [
      "WebView2 Runtime: not installed; running its bootstrapper, for this user",
      "WebView2 Runtime: its bootstrapper ended with 0; the runtime is still not installed",
      missingLine,
    ]);

    await runtime({});
    assert.deepEqual(await silent(withBootstrapper, {
      TONEWICK_BOOTSTRAPPER_RECORD: toWindows(record), TONEWICK_BOOTSTRAPPER_INSTALLS: "122.0.2365.52",
    }), [
      "WebView2 Runtime: not installed; running its bootstrapper, for this user",
      "WebView2 Runtime: version 122.0.2365.52 is installed (for this user), by its bootstrapper",
    ]);
    assert.equal(readFileSync(record, "utf8"), "/silent /install\n");
    const values = await prefix.reg(["query", userKey, "/v", "pv"]);
    assert.match(values, /122\.0\.2365\.52/, "the stand-in registered the runtime for this user");
    assert.ok(!existsSync(path.join(installDir(), "MicrosoftEdgeWebview2Setup.exe")), "not left in the install");
    const guide = readFileSync(path.join(installDir(), "README.txt"), "utf8");
    assert.ok(guide.includes("Microsoft's bootstrapper, which it carries"), "the guide says what the installer does");

    // Present now: the bootstrapper is not run again.
    assert.deepEqual(await silent(withBootstrapper, { TONEWICK_BOOTSTRAPPER_RECORD: toWindows(record) }),
                     ["WebView2 Runtime: version 122.0.2365.52 is installed (for this user)"]);
    assert.ok(!existsSync(record), "the bootstrapper did not run");

    await runtime({});
    assert.deepEqual(await silent(withBootstrapper, {
      TONEWICK_BOOTSTRAPPER_RECORD: toWindows(record), TONEWICK_BOOTSTRAPPER_EXIT: "1602",
    }), [
      "WebView2 Runtime: not installed; running its bootstrapper, for this user",
      "WebView2 Runtime: its bootstrapper ended with 1602; the runtime is still not installed",
      missingLine,
    ]);
  });

  // The box, in the user's language, is found by its text and answered; the
  // install is complete by then (the look comes last), so the installer's
  // window is then closed without going on to its last page.
  async function interactive(lang) {
    await runtime({});
    rmSync(path.join(installDir(), "install.log"), { force: true });
    // launch.exe ends the installer itself should the test lose it.
    const child = spawn(prefix.wine, [required("TONEWICK_LAUNCH"), "--timeout", String(3 * wait), "--", plain], {
      env: { ...prefix.env, LANG: lang, LC_ALL: lang }, stdio: ["ignore", "pipe", "pipe"],
    });
    const pid = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the installer did not start")), wait);
      readline.createInterface({ input: child.stdout }).on("line", (l) => {
        const msg = l.trim().startsWith("{") ? JSON.parse(l) : {};
        if ("pid" in msg) {
          clearTimeout(timer);
          resolve(msg.pid);
        }
      });
    });
    const boxes = async (extra = []) => {
      const r = await prefix.runWine([required("TONEWICK_BOXES"), ...extra, "--pid", String(pid)]);
      const line = r.out.split("\n").find((l) => l.trim().startsWith("[") || l.trim().startsWith("{"));
      assert.ok(line, `the box helper said: ${r.out}`);
      return JSON.parse(line);
    };
    return {
      pid,
      boxes: () => boxes(["list", "--wait", "0"]),
      press: (id, box) => boxes(["press", "--button", String(id), "--wait", String(wait), ...(box ? ["--box", box] : [])]),
      // Ends the installer; should that not work, ends everything in this
      // prefix (its server), so the next test starts clean.
      end: async () => {
        const closed = new Promise((r) => (child.exitCode !== null ? r(true) : child.on("exit", () => r(true))));
        await prefix.runWine([required("TONEWICK_BOXES"), "end", "--pid", String(pid)]);
        if (!(await Promise.race([closed, sleep(30000).then(() => false)]))) {
          await prefix.run(prefix.wineserver, ["-k"]);
          await closed;
        }
      },
    };
  }

  // Presses Next on the welcome page and "I Agree" on the licence (both id 1),
  // then waits for the notice. The two presses are posted in order, and the
  // installer has changed the page when it takes the second.
  async function notice(setup) {
    await until("the installer's window", async () => (await setup.boxes()).length > 0);
    await setup.press(1);
    await setup.press(1);
    return until("the WebView2 notice", async () => (await setup.boxes()).find((b) => b.text.includes(download)));
  }

  const texts = {
    "ja_JP.UTF-8": "Microsoft Edge WebView2 Runtime が必要です",
    "ko_KR.UTF-8": "Microsoft Edge WebView2 Runtime이 필요하지만",
    "zh_TW.UTF-8": "需要 Microsoft Edge WebView2 Runtime，但這部電腦尚未安裝",
    "zh_CN.UTF-8": "需要 Microsoft Edge WebView2 Runtime，但这台电脑尚未安装",
    "en_US.UTF-8": "Tonewick needs the Microsoft Edge WebView2 Runtime, which is not installed",
  };

  test("with its window: the notice in Japanese, Yes opens the download page, and Tonewick is installed", async () => {
    rmSync(opened, { force: true });
    const setup = await interactive("ja_JP.UTF-8");
    try {
      const box = await notice(setup);
      assert.ok(box.text.includes(texts["ja_JP.UTF-8"]), `the Japanese notice: ${box.text}`);
      assert.ok(box.text.includes("今すぐダウンロードページを開きますか"), box.text);
      assert.deepEqual(box.buttons.map((b) => b.id).sort(), [6, 7], "Yes and No");
      await setup.press(6, box.handle);
      await until("the page opened", () => existsSync(opened) && readFileSync(opened, "utf8").includes("\n"));
      assert.equal(readFileSync(opened, "utf8"), `${download}\n`);
      await until("the log closed", () => existsSync(path.join(installDir(), "install.log")) &&
                                           installLog().includes("the download page was opened"));
      assert.deepEqual(installLog().split("\r\n").slice(1, -1),
                       [missingLine, "WebView2 Runtime: the download page was opened"]);
      assert.ok(existsSync(path.join(installDir(), "Tonewick.exe")), "Tonewick installed");
    } finally {
      await setup.end();
    }
  });

  test("with its window: the notice in each of the other languages, No opens nothing", async () => {
    rmSync(opened, { force: true });
    for (const lang of ["ko_KR.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8"]) {
      const setup = await interactive(lang);
      try {
        const box = await notice(setup);
        assert.ok(box.text.includes(texts[lang]), `${lang}: ${box.text}`);
        await setup.press(7, box.handle);
        await until(`${lang}: the log closed`, async () => (await setup.boxes()).every((b) => !b.text.includes(download)));
      } finally {
        await setup.end();
      }
      assert.deepEqual(installLog().split("\r\n").slice(1, -1), [missingLine], lang);
    }
    assert.ok(!existsSync(opened), "No opened no page");
  });
});

// A Unix path inside the prefix's drive as Windows writes it; anything else
// through Z:, which Wine maps to /.
function toWindows(unix) {
  return `Z:${unix.replaceAll("/", "\\")}`;
}
