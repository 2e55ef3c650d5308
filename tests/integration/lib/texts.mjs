// What the program shows and opens, as the tests expect it.

// The launch-failure text per Wine language.
export const launchFailure = {
  en: "Tonewick could not start. Check Microsoft Edge WebView2 Runtime and extract the complete ZIP.",
  ko: "Tonewick를 시작할 수 없어요. Microsoft Edge WebView2 Runtime을 확인하고 ZIP을 모두 풀어 주세요.",
  ja: "Tonewickを起動できません。Microsoft Edge WebView2 Runtimeを確認し、ZIPをすべて展開してください。",
};

// The language list Wine reports for each locale the tests use.
export const languageLists = { en: ["en-US"], ko: ["ko-KR"], ja: ["ja-JP"] };

// The origins: the one the program is built for, the one in force (a build
// setting), and the public site's.
export const defaultAppURL = "https://app.tonehall.com/";
export const appURL = process.env.TONEWICK_APP_URL || defaultAppURL;
export const siteURL = "https://tonehall.com/";

// The control's results the tests use.
export const E_FAIL = 0x80004005;
export const E_ACCESSDENIED = 0x80070005;
export const MB_ICONERROR = "error";
export const IDOK = 1;
export const IDYES = 6;
export const IDNO = 7;
