// The ZIP a Windows user downloads: made with cpack from the build tree, with
// and without WebView2Loader.dll; its listing, its guide, its icon and the
// program in it. A bad loader file is refused when the build is configured.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { assertProgramResources } from "./lib/program.mjs";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

const version = required("TONEWICK_VERSION");
const copyright = required("TONEWICK_COPYRIGHT");
const folder = `Tonewick-${version}-win64`;
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-package-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  if (r.status !== 0) {
    throw new Error(`${command} ${args.join(" ")} ended with ${r.status}:\n${r.stdout}\n${r.stderr}`);
  }
  return r.stdout;
}

// Runs cpack on a configured build tree; gives the folder the ZIP went to.
function pack(buildDir, name) {
  const out = path.join(scratch, name);
  run(required("CPACK_COMMAND"), ["--config", path.join(buildDir, "CPackConfig.cmake"), "-B", out]);
  return out;
}

// Configures the small project that packs an already built program with options
// of its own; gives its status and output.
function configureLoaderProject(name, loader, more = []) {
  const build = path.join(scratch, name);
  const r = spawnSync(
    required("CMAKE_COMMAND"),
    [
      "-S",
      path.join(required("TONEWICK_SOURCE_DIR"), "tests/package/loader"),
      "-B",
      build,
      "-G",
      required("TONEWICK_GENERATOR"),
      `-DTONEWICK_EXE=${required("TONEWICK_EXE")}`,
      `-DTONEWICK_VERSION=${version}`,
      `-DappURL=${required("TONEWICK_APP_URL")}`,
      `-DTONEWICK_WEBVIEW2_LOADER=${loader}`,
      ...more,
    ],
    { encoding: "utf8" },
  );
  // CMake wraps its messages: compare them with the line breaks taken out.
  return { build, status: r.status, output: (r.stdout + r.stderr).replace(/\s+/g, " ") };
}

function listing(zip) {
  return run("unzip", ["-Z1", zip]).trim().split("\n").sort();
}

function extract(zip, name) {
  const to = path.join(scratch, name);
  run("unzip", ["-q", zip, "-d", to]);
  return path.join(to, folder);
}

function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR", "PNG header chunk");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colour: bytes[25] };
}

const base = ["LICENSE.txt", "README.txt", "Tonewick.exe", "tonewick-icon.png"];

// What every variant holds; gives the guide's text.
function assertCommonContents(dir) {
  assertProgramResources(path.join(dir, "Tonewick.exe"), { version, copyright });

  const icon = readFileSync(path.join(dir, "tonewick-icon.png"));
  // The program ignores an icon file of 8 bytes or fewer.
  assert.ok(icon.length > 8, `icon of ${icon.length} bytes`);
  assert.deepEqual(pngSize(icon), { width: 32, height: 32, colour: 6 }, "32 by 32 RGBA icon");

  const licence = readFileSync(path.join(dir, "LICENSE.txt"), "utf8");
  assert.equal(licence, readFileSync(path.join(required("TONEWICK_SOURCE_DIR"), "LICENSE.txt"), "utf8"));
  assert.equal(licence.split("\n")[0], copyright, "the licence's first line is the copyright");

  const guide = readFileSync(path.join(dir, "README.txt"), "utf8");
  // Notepad of older Windows 10 shows a file with bare line feeds as one line.
  assert.doesNotMatch(guide, /[^\r]\n/, "the guide has Windows line endings throughout");
  assert.doesNotMatch(guide, /@[A-Za-z_]+@/, "no placeholder left in the guide");
  const lines = guide.split("\r\n");
  assert.equal(lines[0], `Tonewick ${version} for Windows`);
  assert.equal(lines[1], "=".repeat(lines[0].length));
  for (const needed of [
    "64-bit Windows 10 or Windows 11",
    "WebView2 Runtime",
    "Extract All",
    "double-click Tonewick.exe",
    "tonewick://join/<room id>",
    "tonehall://join/<room id>",
    "Tonewick.exe tonewick://join/0123456789abcdef0123456789abcdef",
    "Join by link",
    "%LOCALAPPDATA%\\Tonehall\\WebView2",
    required("TONEWICK_APP_URL"),
  ]) {
    assert.ok(guide.includes(needed), `the guide says "${needed}"`);
  }
  return guide;
}

describe("the ZIP of the build tree", () => {
  const out = pack(required("TONEWICK_BUILD_DIR"), "plain");
  const zip = path.join(out, `${folder}.zip`);

  test("is named for the version and holds one folder with the five files", () => {
    assert.deepEqual(readdirSync(out).filter((f) => f.endsWith(".zip")), [`${folder}.zip`]);
    assert.deepEqual(
      listing(zip).filter((e) => !e.endsWith("/")),
      base.map((f) => `${folder}/${f}`).sort(),
    );
    assert.ok(listing(zip).every((e) => e.startsWith(`${folder}/`)), "everything inside the folder");
  });

  test("carries its SHA-256 checksum", () => {
    const sum = readFileSync(`${zip}.sha256`, "utf8").split(/\s+/)[0];
    assert.equal(sum, createHash("sha256").update(readFileSync(zip)).digest("hex"));
  });

  test("program, icon, licence; the guide says where to get the loader", () => {
    const dir = extract(zip, "plain-x");
    const guide = assertCommonContents(dir);
    assert.ok(guide.includes("This build of Tonewick does not include it"), "the guide says the loader is missing");
    assert.ok(guide.includes("https://www.nuget.org/packages/Microsoft.Web.WebView2"));
    assert.ok(guide.includes("build\\native\\x64\\WebView2Loader.dll"), "the SDK's x64 folder");
    assert.ok(!guide.includes("WebView2Loader.dll  the browser control's loader"));
    // Stripped for download, but still the program that was built.
    const exe = readFileSync(path.join(dir, "Tonewick.exe"));
    assert.ok(exe.length < readFileSync(required("TONEWICK_EXE")).length, "stripped program");
  });
});

describe("the ZIP with TONEWICK_WEBVIEW2_LOADER", () => {
  test("holds the given loader unchanged, and the guide says so", () => {
    const loader = required("TONEWICK_STANDIN_DLL");
    const configured = configureLoaderProject("with-loader", loader);
    assert.equal(configured.status, 0, configured.output);
    run(required("CMAKE_COMMAND"), ["--build", configured.build]);
    const out = pack(configured.build, "with-loader-out");
    const zip = path.join(out, `${folder}.zip`);
    assert.deepEqual(
      listing(zip).filter((e) => !e.endsWith("/")),
      [...base, "WebView2Loader.dll"].map((f) => `${folder}/${f}`).sort(),
    );
    const dir = extract(zip, "with-loader-x");
    const guide = assertCommonContents(dir);
    assert.ok(guide.includes("Tonewick comes with it"), "the guide says the loader is included");
    assert.ok(!guide.includes("does not include"), "and not that it is missing");
    assert.ok(guide.includes("WebView2Loader.dll  the browser control's loader"), "listed among the files");
    // A signed DLL must reach the user byte for byte (no stripping).
    assert.ok(readFileSync(path.join(dir, "WebView2Loader.dll")).equals(readFileSync(loader)));
  });

  // A 64-byte DOS header pointing at a PE header with the given machine and flags.
  function fakePe(machine, characteristics) {
    const b = Buffer.alloc(1024);
    b.write("MZ", 0, "latin1");
    b.writeUInt32LE(0x80, 0x3c);
    b.write("PE\0\0", 0x80, "latin1");
    b.writeUInt16LE(machine, 0x84);
    b.writeUInt16LE(characteristics, 0x80 + 22);
    return b;
  }
  const file = (name, bytes) => {
    const p = path.join(scratch, name);
    writeFileSync(p, bytes);
    return p;
  };

  // name, the file given, what the configure step must say
  const refused = [
    ["a missing file", () => path.join(scratch, "nowhere", "WebView2Loader.dll"), /no such file/],
    ["a text file", () => file("text.dll", "not a DLL\n".repeat(100)), /no MZ header/],
    ["a tiny file", () => file("tiny.dll", "MZ"), /too short/],
    ["a 32-bit DLL", () => file("x86.dll", fakePe(0x14c, 0x2102)), /not an x64 file/],
    ["an arm64 DLL", () => file("arm64.dll", fakePe(0xaa64, 0x2022)), /not an x64 file/],
    ["a program instead of a DLL", () => required("TONEWICK_EXE"), /a program, not a DLL/],
  ];
  for (const [name, make, message] of refused) {
    test(`refuses ${name}`, () => {
      const configured = configureLoaderProject(`refused-${name.replaceAll(" ", "-")}`, make());
      assert.notEqual(configured.status, 0, `configure accepted ${name}:\n${configured.output}`);
      assert.match(configured.output, /TONEWICK_WEBVIEW2_LOADER/);
      assert.match(configured.output, message);
    });
  }

  // The installer's WebView2 Runtime bootstrapper: a Windows program of any
  // processor (Microsoft's is x86), nothing else.
  const refusedBootstrappers = [
    ["a missing file", () => path.join(scratch, "nowhere", "MicrosoftEdgeWebview2Setup.exe"), /no such file/],
    ["a text file", () => file("text.exe", "not a program\n".repeat(100)), /no MZ header/],
    ["a DLL", () => file("setup-dll.exe", fakePe(0x14c, 0x2102)), /a DLL, not a program/],
  ];
  for (const [name, make, message] of refusedBootstrappers) {
    test(`refuses as the bootstrapper ${name}`, () => {
      const configured = configureLoaderProject(`refused-bootstrapper-${name.replaceAll(" ", "-")}`, "",
                                                [`-DTONEWICK_WEBVIEW2_BOOTSTRAPPER=${make()}`]);
      assert.notEqual(configured.status, 0, `configure accepted ${name}:\n${configured.output}`);
      assert.match(configured.output, /TONEWICK_WEBVIEW2_BOOTSTRAPPER/);
      assert.match(configured.output, message);
    });
  }
  test("takes an x86 program as the bootstrapper", () => {
    const configured = configureLoaderProject("x86-bootstrapper", "",
                                              [`-DTONEWICK_WEBVIEW2_BOOTSTRAPPER=${file("x86.exe", fakePe(0x14c, 0x0102))}`]);
    assert.equal(configured.status, 0, configured.output);
  });
});
