// Authenticode signing of the ZIP's program and of the installer, with a
// throwaway self-signed certificate made here (in a temporary folder outside
// every build tree, removed afterwards) and a local timestamp authority: each
// signed file verifies against that certificate, a corrupted copy does not, no
// key or password reaches the build tree, the packages or the log, and a build
// without a certificate packs unsigned and says so once. (The uninstaller the
// installer writes is checked by installer.test.mjs, which runs the installer.)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync }
  from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { assertSigned, corruptedCopy, makeSigner, pemBody, pkcs12, startTimestampServer, verify }
  from "./lib/signing.mjs";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

const version = required("TONEWICK_VERSION");
const scratch = mkdtempSync(path.join(os.tmpdir(), "tonewick-signing-"));
const keys = path.join(scratch, "keys");
mkdirSync(keys);
const password = `pw-${randomBytes(12).toString("hex")}`;
let signer;
let tsa;
let log = ""; // everything configure, build and cpack printed

// Runs a command with the package step's environment (no signing variables but
// those given); gives status and output, and keeps the output in `log`.
function run(command, args, extraEnv = {}) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith("TONEWICK_SIGN_")) delete env[name];
  const r = spawnSync(command, args, { encoding: "utf8", env: { ...env, ...extraEnv } });
  const output = `${r.stdout}${r.stderr}`;
  log += `$ ${command} ${args.join(" ")}\n${output}\n`;
  return { status: r.status, output };
}

function ok(command, args, extraEnv) {
  const r = run(command, args, extraEnv);
  assert.equal(r.status, 0, `${command} ${args.join(" ")} ended with ${r.status}:\n${r.output}`);
  return r.output;
}

// Configures the packaging of the built program with `options`; gives the
// build folder, status and output (line breaks folded: CMake wraps messages).
function configure(name, options, extraEnv = {}) {
  const build = path.join(scratch, name);
  const r = run(required("CMAKE_COMMAND"), [
    "-S", path.join(required("TONEWICK_SOURCE_DIR"), "tests/package/loader"), "-B", build,
    "-G", required("TONEWICK_GENERATOR"), `-DTONEWICK_EXE=${required("TONEWICK_EXE")}`,
    `-DTONEWICK_VERSION=${version}`, `-DappURL=${required("TONEWICK_APP_URL")}`, ...options,
  ], extraEnv);
  return { build, status: r.status, output: r.output.replace(/\s+/g, " ") };
}

// Packs a configured build with one generator into a folder of its own.
function pack(build, generator, out, extraEnv) {
  const output = ok(required("CPACK_COMMAND"),
                    ["-G", generator, "--config", path.join(build, "CPackConfig.cmake"), "-B", out], extraEnv);
  return { out, output };
}

function unzipProgram(zip, to) {
  ok("unzip", ["-q", zip, "-d", to]);
  return path.join(to, `Tonewick-${version}-win64`, "Tonewick.exe");
}

let signed; // the signed build: { build, zipOut, setupOut, zipProgram, setup, packLog }
const setupName = `Tonewick-${version}-win64-setup.exe`;

before(async () => {
  signer = makeSigner(keys, { password });
  tsa = await startTimestampServer(keys);
  const { build, status, output } = configure("signed", [
    `-DTONEWICK_SIGN_CERTIFICATE=${signer.certificate}`, `-DTONEWICK_SIGN_KEY=${signer.key}`,
    `-DTONEWICK_SIGN_TIMESTAMP_URL=${tsa.url}`, `-DTONEWICK_WEBVIEW2_LOADER=${required("TONEWICK_STANDIN_DLL")}`,
  ]);
  assert.equal(status, 0, output);
  ok(required("CMAKE_COMMAND"), ["--build", build]);
  const secret = { TONEWICK_SIGN_PASSWORD: password };
  const zip = pack(build, "ZIP", path.join(scratch, "signed-zip"), secret);
  const installer = pack(build, "NSIS", path.join(scratch, "signed-setup"), secret);
  signed = {
    build,
    zipOut: zip.out,
    setupOut: installer.out,
    zipProgram: unzipProgram(path.join(zip.out, `Tonewick-${version}-win64.zip`), path.join(scratch, "signed-unzipped")),
    setup: path.join(installer.out, setupName),
    packLog: zip.output + installer.output,
  };
});

after(() => {
  tsa?.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe("signing", { concurrency: false }, () => {
  test("Tonewick.exe in the ZIP and the installer are signed: SHA-256, the certificate, a timestamp", () => {
    assertSigned(signed.zipProgram, signer, tsa);
    assertSigned(signed.setup, signer, tsa);
    // Tonewick.exe in each of the two packages, the uninstaller, the installer.
    assert.ok(tsa.answered() >= 4, `the timestamp server answered ${tsa.answered()} requests`);
    assert.match(signed.packLog, /Signed Tonewick\.exe \(Authenticode, SHA-256, timestamped by http:\/\/127\.0\.0\.1:/);
    assert.doesNotMatch(signed.packLog, /Not signed/);
    // The checksum cpack publishes is that of the signed installer.
    const guide = readFileSync(path.join(path.dirname(signed.zipProgram), "README.txt"), "utf8");
    assert.ok(guide.includes("carry a digital\r\nsignature"), "the guide says the files are signed");
    assert.ok(!guide.includes("not digitally signed"));
    const sum = readFileSync(`${signed.setup}.sha256`, "utf8").split(/\s+/)[0];
    assert.equal(sum, createHash("sha256").update(readFileSync(signed.setup)).digest("hex"));
  });

  test("a corrupted copy of each signed file fails the check", () => {
    for (const file of [signed.zipProgram, signed.setup]) {
      const copy = corruptedCopy(file, path.join(scratch, `corrupted-${path.basename(file)}`));
      const { status, out } = verify(copy, signer, tsa);
      assert.notEqual(status, 0, `the corrupted ${path.basename(file)} was accepted:\n${out}`);
      assert.match(out, /MISMATCH|verification: failed/, `${path.basename(file)}: the digest differs`);
    }
    // And a file signed by someone else fails against this certificate.
    const stranger = makeSigner(mkdtempSync(path.join(scratch, "stranger-")), { subject: "Someone else" });
    const { status } = verify(signed.zipProgram, stranger);
    assert.notEqual(status, 0, "verified against a certificate that did not sign it");
  });

  test("no key and no password in the build tree, the packages or the log", () => {
    const secrets = [...pemBody(signer.keyFile), ...pemBody(signer.plainKey), password];
    assert.ok(secrets.length > 20, "the key's lines to look for");
    const needles = secrets.map((s) => [s, Buffer.from(s, "latin1"), Buffer.from(s, "utf16le")]);
    const seen = [];
    const look = (where, bytes) => {
      for (const [text, ascii, wide] of needles) {
        if (bytes.includes(ascii) || bytes.includes(wide)) seen.push(`${where}: ${text.slice(0, 16)}...`);
      }
    };
    let files = 0;
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.isFile()) {
          files++;
          look(path.relative(scratch, p), readFileSync(p));
        }
      }
    };
    for (const dir of [signed.build, signed.zipOut, signed.setupOut, path.join(scratch, "signed-unzipped")]) walk(dir);
    look("the log", Buffer.from(log, "latin1"));
    assert.ok(files > 20, `${files} files looked through`);
    assert.deepEqual(seen, [], "the key or its password was found");
    // What the build does keep: the key's path, for the signing script.
    assert.ok(readFileSync(path.join(signed.build, "signing", "tonewick-sign.sh"), "utf8").includes(signer.key));
  });

  test("an encrypted key without its password stops the package step and says why", () => {
    const r = run(required("CPACK_COMMAND"), ["-G", "ZIP", "--config", path.join(signed.build, "CPackConfig.cmake"),
                                              "-B", path.join(scratch, "no-password")]);
    assert.notEqual(r.status, 0, `cpack succeeded without the password:\n${r.output}`);
    assert.match(r.output, /encrypted: give its password in TONEWICK_SIGN_PASSWORD/);
    const made = existsSync(path.join(scratch, "no-password"))
      ? readdirSync(path.join(scratch, "no-password")).filter((f) => f.endsWith(".zip")) : [];
    assert.deepEqual(made, [], "no unsigned ZIP left where a signed one was asked for");
  });

  test("a PKCS#12 file named in the environment signs too (no timestamp server)", () => {
    const p12 = pkcs12(keys, signer);
    const { build, status, output } = configure("signed-p12", [], { TONEWICK_SIGN_CERTIFICATE: p12 });
    assert.equal(status, 0, output);
    assert.match(output, /Signing with .*signer\.p12, no timestamp/);
    ok(required("CMAKE_COMMAND"), ["--build", build]);
    const zip = pack(build, "ZIP", path.join(scratch, "p12-zip"), { TONEWICK_SIGN_PASSWORD: password });
    assertSigned(unzipProgram(path.join(zip.out, `Tonewick-${version}-win64.zip`), path.join(scratch, "p12-unzipped")),
                 signer, null);
  });

  test("without a certificate the package is unsigned and the package step says so in one line", () => {
    const { out, output } = pack(required("TONEWICK_BUILD_DIR"), "ZIP", path.join(scratch, "unsigned"));
    const lines = output.split("\n").filter((l) => /not signed/i.test(l));
    assert.deepEqual(lines, ["-- Not signed: the build was given no signing certificate (TONEWICK_SIGN_CERTIFICATE)"]);
    const program = unzipProgram(path.join(out, `Tonewick-${version}-win64.zip`), path.join(scratch, "unsigned-unzipped"));
    const guide = readFileSync(path.join(path.dirname(program), "README.txt"), "utf8");
    assert.ok(guide.includes("This build of Tonewick is not digitally signed"), "the guide says so too");
    const { status, out: said } = verify(program, signer);
    assert.notEqual(status, 0, "an unsigned program verified");
    assert.match(said, /No signature found/i);
  });

  test("bad signing settings are refused when the build is configured", () => {
    const inside = path.join(scratch, "key-inside");
    const p12 = pkcs12(keys, signer);
    const cert = `-DTONEWICK_SIGN_CERTIFICATE=${signer.certificate}`;
    const key = `-DTONEWICK_SIGN_KEY=${signer.key}`;
    const cases = [
      ["a password as a CMake setting", [cert, key, `-DTONEWICK_SIGN_PASSWORD=${password}`],
       /TONEWICK_SIGN_PASSWORD is not a CMake setting/],
      ["a key without a certificate", [key], /no TONEWICK_SIGN_CERTIFICATE/],
      ["a certificate without its key", [cert], /TONEWICK_SIGN_KEY is not/],
      ["a certificate that is not there", [`-DTONEWICK_SIGN_CERTIFICATE=${path.join(keys, "none.crt")}`, key],
       /no such file/],
      ["a key inside the build tree", [cert, `-DTONEWICK_SIGN_KEY=${path.join(inside, "signer.key")}`],
       /lies inside the build tree/],
      ["a key beside a PKCS#12 file", [`-DTONEWICK_SIGN_CERTIFICATE=${p12}`, key],
       /PKCS#12 file, which holds the key itself/],
      ["a timestamp server that is no web address", [cert, key, "-DTONEWICK_SIGN_TIMESTAMP_URL=ftp://tsa.example/"],
       /must be an http:\/\/ or https:\/\/ address/],
    ];
    for (const [what, options, message] of cases) {
      rmSync(inside, { recursive: true, force: true });
      mkdirSync(inside);
      copyFileSync(signer.key, path.join(inside, "signer.key"));
      const r = configure("key-inside", options);
      assert.notEqual(r.status, 0, `${what}: configured`);
      assert.match(r.output, message, what);
      const cache = path.join(inside, "CMakeCache.txt");
      if (existsSync(cache)) {
        assert.ok(!readFileSync(cache, "utf8").includes(password), `${what}: the password stayed in the cache`);
      }
    }
    rmSync(inside, { recursive: true, force: true });
  });
});
