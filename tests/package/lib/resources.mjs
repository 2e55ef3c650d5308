// Reads the resources of a Windows program file as llvm-readobj reports them
// (an outside reader, not our build's own tools), and decodes the two that tell
// Windows about the program: the application manifest and the version resource.
import { execFileSync } from "node:child_process";

export const RT_VERSION = 16;
export const RT_MANIFEST = 24;
export const RT_RCDATA = 10;

// [{ type, name, language, data }], one per leaf of the resource tree. Types,
// names and languages are numbers, or strings for named entries.
export function resources(file) {
  const tool = process.env.TONEWICK_READOBJ || "llvm-readobj";
  const out = execFileSync(tool, ["--coff-resources", file], { encoding: "utf8" });
  const leaves = [];
  const path = {};
  let data = null;
  let size = null;
  for (const line of out.split("\n")) {
    const level = /^\s*(Type|Name|Language): (.*) \[$/.exec(line);
    if (level) {
      const id = /\(ID (\d+)\)$/.exec(level[2]);
      path[level[1]] = id ? Number(id[1]) : level[2];
      continue;
    }
    const declared = /^\s*DataSize: (\d+)$/.exec(line);
    if (declared) size = Number(declared[1]);
    if (/^\s*Data \($/.test(line)) {
      data = [];
      continue;
    }
    if (data) {
      if (/^\s*\)$/.test(line)) {
        const bytes = Buffer.from(data.join(""), "hex");
        if (bytes.length !== size) {
          throw new Error(`resource ${JSON.stringify(path)}: ${bytes.length} bytes read, ${size} declared`);
        }
        leaves.push({ type: path.Type, name: path.Name, language: path.Language, data: bytes });
        data = null;
        continue;
      }
      // "0010: 20227573 65207374  | "use st|": the hex words before the bar.
      const row = /^\s*[0-9A-F]+: ([^|]*)\|/.exec(line);
      if (!row) throw new Error(`unexpected line in the data of ${JSON.stringify(path)}: ${line}`);
      data.push(row[1].replaceAll(" ", ""));
    }
  }
  return leaves;
}

// One node of a version resource: length, value length, type (1: text), key,
// value and children, each aligned on 32 bits.
function node(buf, start) {
  const length = buf.readUInt16LE(start);
  const valueLength = buf.readUInt16LE(start + 2);
  const type = buf.readUInt16LE(start + 4);
  let at = start + 6;
  let keyEnd = at;
  while (buf.readUInt16LE(keyEnd) !== 0) keyEnd += 2;
  const key = buf.toString("utf16le", at, keyEnd);
  at = align(keyEnd + 2);
  const valueBytes = type === 1 ? valueLength * 2 : valueLength;
  const value = buf.subarray(at, at + valueBytes);
  at = align(at + valueBytes);
  const children = [];
  const end = start + length;
  if (length < 6 || end > buf.length) throw new Error(`version node "${key}" overruns its resource`);
  while (at < end) {
    const child = node(buf, at);
    children.push(child);
    at = align(at + child.length);
  }
  return { length, type, key, value, children };
}

const align = (n) => (n + 3) & ~3;

// The version resource as { fixed: {...}, strings: { "040904b0": {...} }, translations }.
export function versionInfo(bytes) {
  const root = node(bytes, 0);
  if (root.key !== "VS_VERSION_INFO") throw new Error(`version resource key is "${root.key}"`);
  const f = root.value;
  if (f.length !== 52) throw new Error(`fixed version part holds ${f.length} bytes, not 52`);
  const word = (i) => f.readUInt32LE(i * 4);
  const version = (ms, ls) => [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff];
  const fixed = {
    signature: word(0),
    fileVersion: version(word(2), word(3)),
    productVersion: version(word(4), word(5)),
    flags: word(7) & word(6),
    os: word(8),
    fileType: word(9),
  };
  const strings = {};
  let translations = [];
  for (const block of root.children) {
    if (block.key === "StringFileInfo") {
      for (const table of block.children) {
        strings[table.key] = {};
        for (const s of table.children) {
          const text = s.value.toString("utf16le");
          strings[table.key][s.key] = text.replace(/\0+$/, "");
        }
      }
    }
    if (block.key === "VarFileInfo") {
      for (const v of block.children) {
        if (v.key !== "Translation") continue;
        for (let i = 0; i + 4 <= v.value.length; i += 4) {
          translations.push([v.value.readUInt16LE(i), v.value.readUInt16LE(i + 2)]);
        }
      }
    }
  }
  return { fixed, strings, translations };
}

// The value of an XPath expression over an XML text, with xmllint; throws when
// the text is not well-formed XML.
export function xpath(xml, expression) {
  const out = execFileSync("xmllint", ["--xpath", expression, "-"], {
    input: xml,
    encoding: "utf8",
    stdio: ["pipe", "pipe", "pipe"],
  });
  return out.replace(/\n$/, "");
}

export function wellFormed(xml) {
  execFileSync("xmllint", ["--noout", "-"], { input: xml, stdio: ["pipe", "pipe", "pipe"] });
}
