// The navigation guard's table, shared by the Windows and the Linux program's
// suites: each address and whether a top-level navigation to it goes on. Both
// programs decide by the same core function; what differs is only how the
// browser hands an address on (see the Linux suite's overrides).
export function guardTable(appURL) {
  const id = "0123456789abcdef0123456789abcdef";
  const host = new URL(appURL).host;
  const escaped = [...id].map((c) => "%" + c.charCodeAt(0).toString(16)).join("");
  return [
    [appURL, true],
    [appURL + "#", true],
    [appURL + "#" + id, true],
    [appURL + "#" + escaped, true],
    [appURL + "?", true],
    [appURL + "?#" + id, true],
    ["HTTPS://" + host + "/", true],
    [appURL + "check.html", true],
    [appURL + "account-info.html", true],
    [appURL + "check.html?x=1", false],
    [appURL + "check.html#top", false],
    [appURL + "account-info.html?", false],
    [appURL + "r/" + id, false],
    [appURL + "#" + id.toUpperCase(), false],
    [appURL + "#" + id + "0", false],
    [appURL + "?room=" + id, false],
    [appURL.slice(0, -1), false],
    ["http://" + host + "/", false],
    ["https://" + host + ":443/", false],
    ["https://" + host.toUpperCase() + "/", false],
    ["https://@" + host + "/", false],
    ["https://user@" + host + "/", false],
    [appURL + "#%zz", false],
    ["https://tonehall.com/", false],
    ["https://example.com/", false],
    ["about:blank", false],
    // The offline page's own address and its "Try again" link, with no page shown,
    // and a document of its kind that the program did not make.
    ["https://offline.tonewick.invalid/", false],
    ["https://offline.tonewick.invalid/retry", false],
    ["data:text/html,<p>x</p>", false],
  ];
}
