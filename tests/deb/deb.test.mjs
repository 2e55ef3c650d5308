// The Debian package of a build to ship: made with cpack from the build tree,
// then judged by Debian's own tools (lintian, desktop-file-validate,
// appstreamcli, man) and read back file by file.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { gunzipSync } from "node:zlib";
import { after, describe, test } from "node:test";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

const version = required("TONEWICK_VERSION");
const source = required("TONEWICK_SOURCE_DIR");
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-deb-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Runs a program to its end; gives its status and output (both streams).
function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  if (r.error) throw r.error;
  return { status: r.status, out: r.stdout, err: r.stderr, all: r.stdout + r.stderr };
}

function ok(command, args, options) {
  const r = run(command, args, options);
  assert.equal(r.status, 0, `${command} ${args.join(" ")} ended with ${r.status}:\n${r.all}`);
  return r.out;
}

// cpack on the build tree, as a user makes the package.
const out = path.join(scratch, "out");
ok(required("CPACK_COMMAND"), ["-G", "DEB", "--config",
  path.join(required("TONEWICK_BUILD_DIR"), "CPackConfig.cmake"), "-B", out]);
const deb = path.join(out, `tonewick_${version}_amd64.deb`);
const root = path.join(scratch, "root");
ok("dpkg-deb", ["-x", deb, root]);
const file = (p) => path.join(root, p);

function files(dir, prefix = "") {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]);
}

function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// A gzip file without a time stamp (gzip -n), as Debian wants; its text.
function gzipText(p) {
  const bytes = readFileSync(p);
  assert.deepEqual([...bytes.subarray(0, 2)], [0x1f, 0x8b], `${p} is gzip`);
  assert.equal(bytes.readUInt32LE(4), 0, `${p} has no time stamp`);
  assert.equal(bytes[3] & 0x08, 0, `${p} names no original file`);
  return gunzipSync(bytes).toString("utf8");
}

describe("the Debian package", () => {
  test("is named for the version and passes lintian with no error and no warning", () => {
    const r = run("lintian", ["--fail-on", "error,warning", "--display-info", deb]);
    const tags = r.out.split("\n").filter((l) => /^[EWIXPO]: /.test(l));
    assert.equal(r.status, 0, `lintian failed:\n${r.all}`);
    assert.deepEqual(tags.filter((l) => /^[EW]: /.test(l)), [], r.all);
    // What lintian still notes, for the log.
    console.log(tags.join("\n") || "lintian: no tags");
  });

  test("holds exactly the program and its files", () => {
    assert.deepEqual(files(root).sort(), [
      "usr/bin/tonewick",
      // The web process extension: the page port and the main frame's guard.
      "usr/lib/tonewick/libtonewick-web.so",
      "usr/share/applications/com.tonehall.Tonewick.desktop",
      "usr/share/doc/tonewick/changelog.gz",
      "usr/share/doc/tonewick/copyright",
      "usr/share/icons/hicolor/128x128/apps/tonewick.png",
      "usr/share/icons/hicolor/256x256/apps/tonewick.png",
      "usr/share/icons/hicolor/48x48/apps/tonewick.png",
      "usr/share/icons/hicolor/scalable/apps/tonewick.svg",
      "usr/share/man/man1/tonewick.1.gz",
      "usr/share/metainfo/com.tonehall.Tonewick.metainfo.xml",
    ]);
  });

  test("has a synopsis and an extended description", () => {
    const control = ok("dpkg-deb", ["-f", deb, "Description"]);
    const [synopsis, ...rest] = control.trimEnd().split("\n");
    assert.ok(synopsis.length > 10 && synopsis.length <= 80, `synopsis: ${synopsis}`);
    const extended = rest.filter((l) => l.trim() !== ".");
    assert.ok(extended.length >= 3, `an extended description of several lines:\n${control}`);
    assert.ok(rest.every((l) => l.startsWith(" ")), "every extended line is indented");
  });

  test("its desktop entry passes desktop-file-validate and names the application id", () => {
    const entry = file("usr/share/applications/com.tonehall.Tonewick.desktop");
    const r = run("desktop-file-validate", [entry]);
    assert.equal(r.status, 0, r.all);
    assert.equal(r.all.trim(), "", "no hints either");
    const text = readFileSync(entry, "utf8");
    const keys = new Map(text.split("\n").filter((l) => l.includes("="))
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
    assert.equal(keys.get("StartupWMClass"), "com.tonehall.Tonewick");
    assert.ok(keys.get("Keywords")?.split(";").filter(Boolean).length >= 3, "keywords");
    assert.equal(keys.get("Icon"), "tonewick");
    assert.equal(keys.get("Exec"), "tonewick %u");
  });

  test("its AppStream metadata passes appstreamcli and matches the package", () => {
    const meta = file("usr/share/metainfo/com.tonehall.Tonewick.metainfo.xml");
    const r = run("appstreamcli", ["validate", "--no-net", meta]);
    assert.equal(r.status, 0, r.all);
    const xml = readFileSync(meta, "utf8");
    assert.match(xml, /<id>com\.tonehall\.Tonewick<\/id>/);
    assert.match(xml, /<launchable type="desktop-id">com\.tonehall\.Tonewick\.desktop<\/launchable>/);
    const newest = xml.match(/<release version="([^"]+)"/);
    assert.equal(newest?.[1], version, "the newest release is this version");
  });

  test("has the icon at 48, 128 and 256 pixels and as SVG", () => {
    for (const size of [48, 128, 256]) {
      const png = readFileSync(file(`usr/share/icons/hicolor/${size}x${size}/apps/tonewick.png`));
      assert.deepEqual(pngSize(png), [size, size], `${size} px icon`);
    }
    const svg = readFileSync(file("usr/share/icons/hicolor/scalable/apps/tonewick.svg"), "utf8");
    assert.equal(svg, readFileSync(path.join(source, "native/linux/tonewick.svg"), "utf8"));
  });

  test("has a manual page tonewick(1) that man reads without a warning", () => {
    const page = file("usr/share/man/man1/tonewick.1.gz");
    const text = gzipText(page);
    assert.match(text, new RegExp(`^\\.TH TONEWICK 1 .*"Tonewick ${version.replaceAll(".", "\\.")}"`, "m"));
    const r = run("man", ["--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page]);
    assert.equal(r.status, 0, r.all);
    assert.equal(r.err.trim(), "", `man warned:\n${r.err}`);
    const shown = ok("man", ["-l", page], { env: { ...process.env, MANWIDTH: "80", MAN_KEEP_FORMATTING: "" } });
    for (const needed of ["NAME", "SYNOPSIS", "tonewick://join/", "~/.local/share/tonewick"])
      assert.ok(shown.includes(needed), `the manual page says "${needed}"`);
  });

  test("has a changelog whose newest entry is this version", () => {
    const text = gzipText(file("usr/share/doc/tonewick/changelog.gz"));
    assert.match(text.split("\n")[0], new RegExp(`^tonewick \\(${version.replaceAll(".", "\\.")}\\) `));
    assert.match(text, /^ -- .+ <.+@.+>  [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$/m);
  });

  test("has a machine-readable copyright file with our licence and every licence it names", () => {
    const text = readFileSync(file("usr/share/doc/tonewick/copyright"), "utf8");
    assert.match(text, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
    // Our own licence, as in LICENSE.txt, in the file's layout.
    const licence = readFileSync(path.join(source, "LICENSE.txt"), "utf8");
    const own = licence.slice(0, licence.indexOf("\nThird-party software")).trim().split("\n")
      .map((l) => (l === "" ? " ." : ` ${l}`)).join("\n");
    assert.ok(text.includes(`License: LicenseRef-Tonehall\n${own}\n`), "our licence, whole");
    assert.doesNotMatch(text, /@[A-Z_]+@/, "no placeholder left");
    // Every short name of a Files paragraph or of the comment has its paragraph.
    const paragraphs = new Set([...text.matchAll(/^License: (.+)\n /gm)].map((m) => m[1]));
    const used = [...text.matchAll(/^License: (.+)$/gm)].flatMap((m) => m[1].split(" and "));
    for (const name of used) assert.ok(paragraphs.has(name), `a paragraph for ${name}`);
    for (const name of ["LGPL-2.1+", "LGPL-2+", "BSD-2-clause", "MIT", "GPL-3+ with GCC-exception-3.1"])
      assert.ok(paragraphs.has(name), `the licence ${name} of a linked library`);
    for (const library of ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libpulse0", "libpipewire-0.3-0", "libglib2.0-0", "libstdc++6", "libc6"])
      assert.ok(text.includes(library), `names ${library}`);
  });

  test("its program is stripped, hardened and has no test-only setting", () => {
    const program = file("usr/bin/tonewick");
    const sections = ok("readelf", ["-S", "-W", program]);
    assert.doesNotMatch(sections, /\.debug_|\.symtab/, "no debugging information, no symbol table");
    const header = ok("readelf", ["-h", "-l", "-d", "-W", program]);
    assert.match(header, /Type:\s+DYN/, "position-independent (PIE)");
    assert.match(header, /FLAGS_1\)\s+Flags:.*\bPIE\b/, "PIE");
    assert.match(header, /GNU_RELRO/, "RELRO");
    assert.match(header, /\(FLAGS\)\s+.*BIND_NOW/, "full RELRO: -z now");
    const symbols = ok("readelf", ["--dyn-syms", "-W", program]);
    assert.match(symbols, /__stack_chk_fail/, "stack protector");
    assert.match(symbols, /__\w+_chk@/, "fortified functions");
    const bytes = readFileSync(program);
    for (const name of ["TONEWICK_TEST_PROXY", "TONEWICK_TEST_CERTIFICATE", "TONEWICK_TEST_MOCK_CAPTURE"])
      assert.equal(bytes.indexOf(name), -1, `the program does not contain ${name}`);
    assert.equal(statSync(program).mode & 0o777, 0o755);
  });
});
