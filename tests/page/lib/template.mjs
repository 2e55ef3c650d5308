// The page-script template and the host's way of filling it: the first occurrence
// of the default origin, then the first languages marker, each replaced once.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const defaultAppURL = "https://app.tonehall.com/";
export const siteURL = "https://tonehall.com/";
export const originPlaceholder = defaultAppURL.slice(0, -1);
export const languagesMarker = "/*LANGUAGES*/[]";
export const platformMarker = '/*PLATFORM*/"windows"';

// TONEWICK_PAGE_TEMPLATE runs the suite against another copy, e.g. a mutated one.
const templatePath =
  process.env.TONEWICK_PAGE_TEMPLATE ??
  fileURLToPath(new URL("../../../native/page/page.js", import.meta.url));

export function readTemplate() {
  return readFileSync(templatePath, "utf8");
}

function replaceFirst(text, needle, replacement) {
  const at = text.indexOf(needle);
  if (at < 0) return text;
  return text.slice(0, at) + replacement + text.slice(at + needle.length);
}

// appURL as the build gives it, "https://" + host + "/"; languages as a JSON text;
// platform as the shell names it ("windows" or "linux").
export function fillTemplate(script, appURL, languagesJSON, platform = "windows") {
  const origin = appURL.endsWith("/") ? appURL.slice(0, -1) : appURL;
  return replaceFirst(replaceFirst(replaceFirst(script, originPlaceholder, origin), languagesMarker,
    languagesJSON), platformMarker, JSON.stringify(platform));
}
