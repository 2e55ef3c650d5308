// The commands the README, docs/ and the development host's README give a reader, checked against what they
// name: each script exists and is executable, each option it is given is one its
// --help lists (and, for scripts/run.sh, one its parser takes), each preset is in
// CMakePresets.json. Also what scripts/run.sh says before it starts anything, and
// configure's message when the npm packages are missing.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

const root = path.resolve(import.meta.dirname, "../..");
const documents = ["README.md", "devhost/README.md",
  ...readdirSync(path.join(root, "docs")).filter((f) => f.endsWith(".md")).map((f) => `docs/${f}`)];
const presets = JSON.parse(readFileSync(path.join(root, "CMakePresets.json"), "utf8"));
const presetNames = (kind) => new Set((presets[kind] || []).map((p) => p.name));

// The commands of a Markdown text: lines of indented and fenced code blocks, and
// code spans that start with a command this project gives (scripts/, cmake,
// cpack, ctest, taskset). Chains with && are split.
export function commandsOf(markdown) {
  const found = [];
  const lines = markdown.split("\n");
  let fenced = false;
  let previousBlank = true;
  let indented = false;
  for (const line of lines) {
    if (/^\s*```/.test(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      if (line.trim()) found.push(line.trim());
      continue;
    }
    if (/^ {4}\S/.test(line) && (previousBlank || indented)) {
      indented = true;
      found.push(line.trim());
    } else if (line.trim()) {
      indented = false;
    }
    previousBlank = !line.trim();
    for (const m of line.matchAll(/`((?:scripts\/|cmake |cpack |ctest |taskset )[^`]*)`/g)) found.push(m[1]);
  }
  return found.flatMap((c) => c.split("&&").map((p) => p.trim())).filter(Boolean);
}

function words(command) {
  // Placeholders in brackets ([--seconds N]) and alternatives (a\|b) are read as words.
  return command.replace(/\\\|/g, "|").replace(/[[\]]/g, " ").split(/\s+/).filter(Boolean);
}

const helps = new Map();
function helpOf(script) {
  if (!helps.has(script)) {
    const r = spawnSync("sh", [path.join(root, script), "--help"], { encoding: "utf8", timeout: 30000,
                                                                     env: { ...process.env, DISPLAY: "" } });
    helps.set(script, `${r.stdout}\n${r.stderr}`);
  }
  return helps.get(script);
}

// One command's faults, as text; none when it holds.
function check(command) {
  let w = words(command);
  if (w[0] === "taskset") w = w.slice(3);
  if (w[0] === "env") w = w.slice(w[1] === "-u" ? 3 : 1);
  const [program, ...rest] = w;
  const faults = [];
  if (program.startsWith("scripts/") && !program.endsWith(".sh")) {
    // A file the scripts use (a settings file, a Node.js part): it exists.
    try {
      accessSync(path.join(root, program), constants.R_OK);
    } catch (_) {
      faults.push(`${program} does not exist`);
    }
  } else if (program.startsWith("scripts/")) {
    try {
      accessSync(path.join(root, program), constants.X_OK);
    } catch (_) {
      return [`${program} is not an executable script`];
    }
    const help = helpOf(program);
    for (const option of rest.filter((x) => /^--?[a-z]/.test(x) && x !== "--help" && x !== "-h")) {
      const listed = new RegExp(`(^|[\\s[|(,])${option.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?=[\\s\\]|=,)]|$)`, "m");
      if (!listed.test(help)) faults.push(`${program}: its --help does not list ${option}`);
    }
    if (program === "scripts/run.sh" && faults.length === 0 && !rest.includes("--help")) {
      // The parser takes every option: with a bad language added it stops at the
      // language (after the parse, before anything starts), not at an option.
      const args = rest.filter((x) => !/^(N|DIR|LINK|xx-YY|R|\.\.\.)$/.test(x) && x !== "|");
      const r = spawnSync("sh", [path.join(root, program), ...args, "--lang", "!"],
                          { encoding: "utf8", timeout: 30000, env: { ...process.env, DISPLAY: "" } });
      if (r.status !== 2 || !/--lang takes a language tag/.test(r.stderr))
        faults.push(`${command}: the parser did not take it: status ${r.status}, ${r.stderr.trim()}`);
    }
  } else if (["cmake", "cpack", "ctest"].includes(program)) {
    const at = rest.indexOf("--preset");
    if (at >= 0) {
      const name = rest[at + 1];
      const kind = program === "cpack" ? "packagePresets" : program === "ctest" ? "testPresets"
        : rest.includes("--workflow") ? "workflowPresets" : rest.includes("--build") ? "buildPresets"
        : "configurePresets";
      if (!presetNames(kind).has(name)) faults.push(`${command}: no ${kind} entry "${name}"`);
    }
  }
  return faults;
}

test("the extraction finds indented, fenced and inline commands", () => {
  const text = "Run:\n\n    scripts/run.sh --mic\n    scripts/test.sh\n\ntext `scripts/soak.sh --sessions N` and " +
               "`cmake --preset x && cmake --build --preset x`\n\n```sh\nscripts/fuzz.sh 60\n```\n";
  assert.deepEqual(commandsOf(text), ["scripts/run.sh --mic", "scripts/test.sh", "scripts/soak.sh --sessions N",
                                      "cmake --preset x", "cmake --build --preset x", "scripts/fuzz.sh 60"]);
});

test("a wrong script, option or preset is found", () => {
  assert.match(check("scripts/nothing.sh")[0], /not an executable/);
  assert.match(check("scripts/run.sh --colour")[0], /does not list --colour/);
  assert.match(check("cpack --preset nothing")[0], /no packagePresets/);
  assert.deepEqual(check("scripts/run.sh --windows --measure --seconds 60"), []);
});

for (const doc of documents) {
  test(`${doc}: every command names what exists`, () => {
    const commands = commandsOf(readFileSync(path.join(root, doc), "utf8"));
    const faults = commands.flatMap(check);
    assert.deepEqual(faults, [], `in ${doc}`);
  });
}

test("the README gives both commands in its first 25 lines", () => {
  const head = readFileSync(path.join(root, "README.md"), "utf8").split("\n").slice(0, 25);
  assert.ok(head.some((l) => l.trim() === "scripts/run.sh"), "scripts/run.sh");
  assert.ok(head.some((l) => l.trim() === "scripts/test.sh"), "scripts/test.sh");
});

test("each run help's first line names the program it runs and on what", () => {
  for (const [script, program, where] of [["scripts/run.sh", /tonewick, the Linux program/, /natively/],
    ["scripts/run-windows.sh", /Tonewick\.exe, the Windows program/, /under Wine/],
    ["scripts/latency.sh", /tonewick/, /natively|under Wine/]]) {
    const first = helpOf(script).split("\n")[0];
    assert.match(first, program, `${script}: ${first}`);
    assert.match(first, where, `${script}: ${first}`);
  }
});

// Options that cannot work here: refused at once with the reason, before a
// build, a sound server or a display is started (status 2 within the limit).
const refusals = [
  [["--app"], /--app needs a display: run it on a desktop, or leave out --app for the headless tour/],
  [["--windows", "--app"], /shows only the stand-in application/],
  [["--lang", "korean"], /--lang takes a language tag/],
  [["--measure", "--app"], /leave out --app/],
  [["--latency", "--mic"], /leave out --mic/],
  [["--seconds", "60"], /--seconds goes with --measure or --latency/],
  [["--measure", "--seconds", "soon"], /whole number of seconds/],
  [["--perf"], /belong to --latency/],
  [["--locale", "ko"], /unknown option '--locale'/],
];
for (const [args, said] of refusals) {
  test(`scripts/run.sh ${args.join(" ")} is refused before it starts`, () => {
    const r = spawnSync("sh", [path.join(root, "scripts/run.sh"), ...args],
                        { encoding: "utf8", timeout: 30000, env: { ...process.env, DISPLAY: "" } });
    assert.equal(r.status, 2, `status ${r.status}: ${r.stdout}${r.stderr}`);
    assert.match(r.stderr, said);
    assert.equal(r.stdout, "", "nothing started");
  });
}
test("scripts/run-windows.sh refuses --app itself", () => {
  const r = spawnSync("sh", [path.join(root, "scripts/run-windows.sh"), "--app"], { encoding: "utf8", timeout: 30000 });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /shows only the stand-in application/);
});

test("configure without the npm packages names the one command that installs them", () => {
  const empty = mkdtempSync(path.join(os.tmpdir(), "tonewick-no-npm-"));
  try {
    const r = spawnSync("cmake", [`-DPROJECT_SOURCE_DIR=${empty}`, "-P", path.join(root, "cmake/node.cmake")],
                        { encoding: "utf8", timeout: 60000 });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr.replace(/\s+/g, " "), /playwright-core is missing: run scripts\/deps\.sh in/);
  } finally {
    rmSync(empty, { recursive: true, force: true });
  }
});
