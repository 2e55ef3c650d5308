// What the signing tests share: a throwaway signer (a self-signed code-signing
// certificate and its key, made with openssl in a folder of the caller's, which
// lies outside every build tree), a local RFC 3161 timestamp server, and
// osslsigncode's verdict on a file.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

function openssl(args, options = {}) {
  const r = spawnSync("openssl", args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `openssl ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

// The base64 lines of a PEM file's body: what a copy of the key would show.
export function pemBody(text) {
  return text.split(/\r?\n/).filter((l) => l !== "" && !l.startsWith("-----") && !l.includes(":"));
}

// A certificate for code signing and its key in `dir`. With `password` the key
// file is encrypted with it; `plainKey` is the key's unencrypted PEM either way
// (kept in memory only, to look for).
export function makeSigner(dir, { password = "", subject = "Tonewick test signer" } = {}) {
  const certificate = path.join(dir, "signer.crt");
  const plain = path.join(dir, "signer-plain.key");
  const key = path.join(dir, "signer.key");
  openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", `/CN=${subject}`,
           "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
           "-keyout", plain, "-out", certificate]);
  const plainKey = readFileSync(plain, "utf8");
  if (password) {
    openssl(["pkey", "-in", plain, "-aes256", "-passout", "env:SIGNER_PASSWORD", "-out", key],
            { env: { ...process.env, SIGNER_PASSWORD: password } });
  } else {
    writeFileSync(key, plainKey);
  }
  rmSync(plain, { force: true });
  return { certificate, key, password, subject, plainKey, keyFile: readFileSync(key, "utf8") };
}

// The same signer as one PKCS#12 file, as certificates are often handed over.
export function pkcs12(dir, signer) {
  const file = path.join(dir, "signer.p12");
  const plain = path.join(dir, "p12-plain.key");
  writeFileSync(plain, signer.plainKey, { mode: 0o600 });
  openssl(["pkcs12", "-export", "-in", signer.certificate, "-inkey", plain, "-out", file,
           "-passout", "env:SIGNER_PASSWORD"], { env: { ...process.env, SIGNER_PASSWORD: signer.password } });
  rmSync(plain, { force: true });
  return file;
}

// A timestamp authority on 127.0.0.1, in a process of its own (the tests run
// cpack synchronously). Gives its URL, the TSA's certificate and close().
export async function startTimestampServer(dir) {
  const certificate = path.join(dir, "tsa.crt");
  const key = path.join(dir, "tsa.key");
  openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tonewick test TSA",
           "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=critical,timeStamping",
           "-keyout", key, "-out", certificate]);
  const child = spawn(process.execPath, [path.join(here, "timestamp-server.mjs"), dir, certificate, key],
                      { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the timestamp server did not start")), 30000);
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line).port);
    });
    child.once("exit", (code) => reject(new Error(`the timestamp server ended with ${code}`)));
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    certificate,
    // Requests answered so far, read from the server's own count.
    answered: () => Number(readFileSync(path.join(dir, "tsa-answered"), "utf8")),
    close: () => child.kill(),
  };
}

// osslsigncode's check of one file against the signer (and the timestamp
// authority, when given): its status and what it printed.
export function verify(file, signer, tsa) {
  const args = ["verify", "-in", file, "-CAfile", signer.certificate];
  if (tsa) args.push("-TSA-CAfile", tsa.certificate);
  const r = spawnSync("osslsigncode", args, { encoding: "utf8" });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}

// Asserts that `file` carries one good SHA-256 signature by the signer, with a
// verified timestamp when `tsa` is given and none otherwise.
export function assertSigned(file, signer, tsa) {
  const { status, out } = verify(file, signer, tsa);
  const name = path.basename(file);
  assert.equal(status, 0, `${name} verifies:\n${out}`);
  assert.match(out, /^Signature verification: ok$/m, `${name}: the signature`);
  assert.match(out, /^Message digest algorithm\s*: SHA256$/m, `${name}: SHA-256`);
  assert.match(out, new RegExp(`Subject: /CN=${signer.subject}$`, "m"), `${name}: signed by the signer`);
  assert.match(out, /^Number of verified signatures: 1$/m, `${name}: one signature`);
  if (tsa) {
    assert.match(out, /^Timestamp Server Signature verification: ok$/m, `${name}: the timestamp`);
  } else {
    assert.match(out, /^Timestamp is not available$/m, `${name}: no timestamp`);
  }
}

// A copy of `file` with one byte of its code changed: its signature must fail.
export function corruptedCopy(file, to) {
  const bytes = readFileSync(file);
  const at = Math.floor(bytes.length / 3);
  bytes[at] ^= 0x5a;
  writeFileSync(to, bytes);
  return to;
}
