// What Tonewick.exe must tell Windows about itself, checked on a built or a
// packaged file: one application manifest and one version resource with the
// project's version, beside the page-script resource.
import assert from "node:assert/strict";
import {
  RT_MANIFEST,
  RT_RCDATA,
  RT_VERSION,
  resources,
  versionInfo,
  wellFormed,
  xpath,
} from "./resources.mjs";

const ns = {
  asmV1: "urn:schemas-microsoft-com:asm.v1",
  asmV3: "urn:schemas-microsoft-com:asm.v3",
  compat: "urn:schemas-microsoft-com:compatibility.v1",
  settings2005: "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
  settings2016: "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
};

// An element by its local name and namespace: Windows ignores a setting in the
// wrong namespace without a word, so the namespace is part of what is checked.
const el = (name, uri) => `*[local-name()='${name}' and namespace-uri()='${uri}']`;

// [what, XPath over the manifest, expected value]
const manifestCases = [
  ["the root element", `count(/${el("assembly", ns.asmV1)}[@manifestVersion='1.0'])`, "1"],
  [
    "Windows 10 and 11 as the one supported system",
    `string(/*/${el("compatibility", ns.compat)}/${el("application", ns.compat)}/${el("supportedOS", ns.compat)}/@Id)`,
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
  ],
  [
    "only one supported-system entry",
    `count(//*[local-name()='supportedOS'])`,
    "1",
  ],
  [
    "the Common Controls 6 dependency",
    `count(/*/${el("dependency", ns.asmV1)}/${el("dependentAssembly", ns.asmV1)}/${el("assemblyIdentity", ns.asmV1)}` +
      `[@type='win32' and @name='Microsoft.Windows.Common-Controls' and @version='6.0.0.0'` +
      ` and @publicKeyToken='6595b64144ccf1df' and @processorArchitecture='*' and @language='*'])`,
    "1",
  ],
  [
    "per-monitor-v2 DPI awareness",
    `normalize-space(/*/${el("application", ns.asmV3)}/${el("windowsSettings", ns.asmV3)}/${el("dpiAwareness", ns.settings2016)})`,
    "PerMonitorV2, PerMonitor",
  ],
  [
    "per-monitor DPI awareness for systems before 1607",
    `normalize-space(/*/${el("application", ns.asmV3)}/${el("windowsSettings", ns.asmV3)}/${el("dpiAware", ns.settings2005)})`,
    "true/pm",
  ],
  [
    "asInvoker, without UI access",
    `count(/*/${el("trustInfo", ns.asmV3)}/${el("security", ns.asmV3)}/${el("requestedPrivileges", ns.asmV3)}/` +
      `${el("requestedExecutionLevel", ns.asmV3)}[@level='asInvoker' and @uiAccess='false'])`,
    "1",
  ],
];

function only(leaves, type) {
  const found = leaves.filter((r) => r.type === type);
  assert.equal(found.length, 1, `resources of type ${type}: ${JSON.stringify(found.map((r) => r.name))}`);
  return found[0];
}

// version: "x.y.z"; copyright: the licence's first line.
export function assertProgramResources(file, { version, copyright }) {
  const leaves = resources(file);
  const types = leaves.map((r) => r.type).sort((a, b) => a - b);
  assert.deepEqual(types, [RT_RCDATA, RT_VERSION, RT_MANIFEST], "resource types");

  // Windows reads the manifest a process starts with from resource 1 (2 and 3
  // are for DLLs); any other id is ignored.
  const manifest = only(leaves, RT_MANIFEST);
  assert.equal(manifest.name, 1, "manifest resource id");
  const xml = manifest.data.toString("utf8");
  assert.ok(!xml.startsWith("\ufeff"), "the manifest starts without a byte-order mark");
  wellFormed(xml);
  for (const [what, query, expected] of manifestCases) {
    assert.equal(xpath(xml, query), expected, `manifest: ${what}`);
  }
  assert.equal(
    xpath(xml, `string(/*/${el("assemblyIdentity", ns.asmV1)}/@version)`),
    `${version}.0`,
    "manifest: the program's own version",
  );

  const info = only(leaves, RT_VERSION);
  assert.equal(info.name, 1, "version resource id");
  const v = versionInfo(info.data);
  const numbers = [...version.split(".").map(Number), 0];
  assert.equal(v.fixed.signature, 0xfeef04bd, "fixed version signature");
  assert.deepEqual(v.fixed.fileVersion, numbers, "file version");
  assert.deepEqual(v.fixed.productVersion, numbers, "product version");
  assert.equal(v.fixed.flags, 0, "no debug, pre-release or private-build flag");
  assert.equal(v.fixed.os, 0x40004, "VOS_NT_WINDOWS32");
  assert.equal(v.fixed.fileType, 1, "VFT_APP");
  // Explorer shows the strings of the table that the translation list names.
  assert.deepEqual(v.translations, [[0x0409, 1200]], "translations");
  assert.deepEqual(Object.keys(v.strings), ["040904b0"], "string tables");
  assert.deepEqual(v.strings["040904b0"], {
    CompanyName: "Tonehall",
    FileDescription: "Tonewick, the Tonehall desktop app",
    FileVersion: version,
    InternalName: "Tonewick",
    LegalCopyright: copyright,
    OriginalFilename: "Tonewick.exe",
    ProductName: "Tonewick",
    ProductVersion: version,
  });

  // The page script is still the one resource it was.
  const page = only(leaves, RT_RCDATA);
  assert.equal(page.name, 101, "page-script resource id");
  assert.match(page.data.toString("utf8", 0, 64), /^\(function \(\) \{/, "page script");
}
