// The built Tonewick.exe carries its application manifest and version resource.
import { test } from "node:test";
import { assertProgramResources } from "./lib/program.mjs";

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the package tests through ctest`);
  return v;
}

test("Tonewick.exe: manifest, version resource and page script", () => {
  assertProgramResources(required("TONEWICK_EXE"), {
    version: required("TONEWICK_VERSION"),
    copyright: required("TONEWICK_COPYRIGHT"),
  });
});
