#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

const std::string id = "0123456789abcdef0123456789abcdef";
const std::string app(appURL);

TEST(IdPattern, AcceptsOnlyThirtyTwoLowerHexDigits) {
  const struct {
    std::string text;
    bool match;
  } cases[] = {
      {id, true},
      {"ffffffffffffffffffffffffffffffff", true},
      {"0123456789ABCDEF0123456789abcdef", false},
      {id.substr(1), false},
      {id + "0", false},
      {id.substr(1) + "g", false},
      {id + "\n", false},
      {"", false},
      {std::string(31, '0') + std::string(1, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(idPattern(c.text), c.match) << c.text;
}

TEST(ParseURI, KeepsHostAndPortAsWrittenAndDecodesPathAndFragment) {
  const auto u = parseURI("HtTpS://user:pw@Host.Example:0443/a%2Fb/%7e?x=%41#frag%20ment");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->authority);
  EXPECT_TRUE(u->userinfo);
  EXPECT_EQ(u->host, "Host.Example");
  EXPECT_EQ(u->port, "0443");
  EXPECT_EQ(u->path, "/a/b/~");
  EXPECT_EQ(u->query, "x=%41");
  EXPECT_EQ(u->fragment, "frag ment");
}

TEST(ParseURI, ComponentsThatAreAbsentOrEmpty) {
  auto u = parseURI("https://h");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "");
  EXPECT_FALSE(u->port);
  EXPECT_FALSE(u->query);
  EXPECT_FALSE(u->fragment);
  u = parseURI("https://h:?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port, "");
  EXPECT_EQ(u->query, "");
  EXPECT_EQ(u->fragment, "");
  u = parseURI("mailto:a@b");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->authority);
  EXPECT_EQ(u->path, "a@b");
  u = parseURI("https://[::1]:8080/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "[::1]");
  EXPECT_EQ(u->port, "8080");
}

TEST(ParseURI, SplitsComponentsByTheGrammar) {
  const struct {
    const char* text;
    const char* scheme;
    bool authority, userinfo;
    const char* host;
    std::optional<std::string> port;
    const char* path;
    std::optional<std::string> query, fragment;
  } cases[] = {
      // The first "#" ends the query; "?" and "/" are plain characters after it.
      {"https://h?a/b?c#d?e/f", "https", true, false, "h", {}, "", "a/b?c", "d?e/f"},
      // Decoded once: an escaped "%" stays one, an escaped "#" is only text.
      {"https://h/%2541#%23x%41", "https", true, false, "h", {}, "/%41", {}, "#xA"},
      {"https://h/?%2541", "https", true, false, "h", {}, "/", "%2541", {}},
      {"https://u%40:p:q@h/", "https", true, true, "h", {}, "/", {}, {}},
      {"https://[v1.a:b]:1/", "https", true, false, "[v1.a:b]", "1", "/", {}, {}},
      {"HTTPS://H:8080", "https", true, false, "H", "8080", "", {}, {}},
      {"a+b-c.d://h/", "a+b-c.d", true, false, "h", {}, "/", {}, {}},
      {"urn:example:a", "urn", false, false, "", {}, "example:a", {}, {}},
      {"https:/x/y", "https", false, false, "", {}, "/x/y", {}, {}},
      {"https:", "https", false, false, "", {}, "", {}, {}},
      {"https:#", "https", false, false, "", {}, "", {}, ""},
      // IP-literals by the IPv6address forms: eight pieces, or fewer around one "::",
      // the last two pieces possibly an IPv4address.
      {"https://[1:2:3:4:5:6:7:8]/", "https", true, false, "[1:2:3:4:5:6:7:8]", {}, "/", {}, {}},
      {"https://[::]", "https", true, false, "[::]", {}, "", {}, {}},
      {"https://[1::]:0", "https", true, false, "[1::]", "0", "", {}, {}},
      {"https://[1:2:3:4:5:6:7::]/", "https", true, false, "[1:2:3:4:5:6:7::]", {}, "/", {}, {}},
      {"https://[::2:3:4:5:6:7:8]/", "https", true, false, "[::2:3:4:5:6:7:8]", {}, "/", {}, {}},
      {"https://[ABCD:ef01::255.0.9.10]/",
       "https",
       true,
       false,
       "[ABCD:ef01::255.0.9.10]",
       {},
       "/",
       {},
       {}},
      {"https://[1:2:3:4:5:6:0.0.0.0]/",
       "https",
       true,
       false,
       "[1:2:3:4:5:6:0.0.0.0]",
       {},
       "/",
       {},
       {}},
      {"https://[V1F.!:~]/", "https", true, false, "[V1F.!:~]", {}, "/", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto u = parseURI(c.text);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->authority, c.authority);
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(ParseURI, RejectsWhatTheGrammarDoesNot) {
  const char* bad[] = {
      "",
      "//host/",         // relative: no scheme
      "1https://host/",  // scheme starts with a digit
      "ht tps://host/",
      "https://host/%",  // malformed escapes in path, fragment, host, query
      "https://host/%4",
      "https://host/%zz",
      "https://host/#%g0",
      "https://ho%2/",
      "https://host/?a=%",
      "https://host:44a/",  // port not digits
      "https://a@b@host/",  // a second "@"
      "https://host/a b",   // blank
      "https://host/#a#b",  // "#" inside the fragment
      "https://[::1/",
      "https://[zz]/",
      "https://host/\xC3\xA9",  // raw non-ASCII
      "https://host/<",
      ":x",                // empty scheme
      "https://[::1]x/",   // text after the IP literal that is no port
      "https://host:-1/",  // nor is a sign part of one
      "https://host/[",    // brackets only around an IP literal
      "https://host/#[",
      // IP-literals whose characters are right but whose form is not.
      "h://[:]",
      "https://[1:2]/",
      "https://[1.2.3.4:5]/",
      "https://[1.2.3.4]/",
      "https://[:1]/",
      "https://[1:]/",
      "https://[:::]/",
      "https://[1::2::3]/",
      "https://[1:2:3:4:5:6:7]/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[1:2:3:4:5:6:7::8]/",
      "https://[12345::]/",
      "https://[::1.2.3.4:5]/",
      "https://[1.2.3.4::]/",
      "https://[::256.0.0.1]/",
      "https://[::01.2.3.4]/",
      "https://[::1.2.3]/",
      "https://[1:2:3:4:5:6:7:1.2.3.4]/",
      "https://[v.x]/",
      "https://[v1.]/",
      "https://[v1x.y]/",
      "https://[v1.%41]/",
  };
  for (const char* text : bad) EXPECT_FALSE(parseURI(text)) << text;
}

TEST(FirstParty, ApplicationRootBareOrWithRoom) {
  const std::string upperId = "0123456789ABCDEF0123456789ABCDEF";
  std::string escapedId;  // every character as a percent escape
  for (const char c : id) {
    static const char digits[] = "0123456789ABCDEF";
    escapedId += '%';
    escapedId += digits[static_cast<unsigned char>(c) >> 4];
    escapedId += digits[static_cast<unsigned char>(c) & 15];
  }
  const std::string bareHost = app.substr(8, app.size() - 9);  // between "https://" and "/"
  std::string upperHost = bareHost;
  for (char& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string address;
    bool first;
  } cases[] = {
      {app, true},
      {app + "#", true},
      {app + "#" + id, true},
      {app + "#" + escapedId, true},
      {app + "?", true},
      {app + "?#" + id, true},
      {"HTTPS://" + bareHost + "/", true},
      {"hTtPs://" + bareHost + "/#" + id, true},
      {app + "#" + upperId, false},
      {app + "#" + id.substr(1), false},
      {app + "#" + id + "0", false},
      {app + "#" + id + "/", false},
      {app + "r/" + id, false},
      {app + "?x", false},
      {app + "?=", false},
      {app + "?#", true},
      {"http://" + bareHost + "/", false},
      {"https://" + bareHost + ":443/", false},
      {"https://" + bareHost + ":/", false},
      {"https://" + upperHost + "/", false},
      {"https://user@" + bareHost + "/", false},
      {"https://@" + bareHost + "/", false},
      {"https://" + bareHost, false},
      {app + "#%zz", false},
      {app + "#%4", false},
      {app + "%2F", false},  // path decodes to "//"
      {app + "index.html", false},
      {"https:/" + bareHost + "/", false},
      {"https://" + bareHost + "./", false},
      {"https://tonehall.com.evil/", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(firstParty(c.address), c.first) << c.address;
}

TEST(FirstParty, ComparesWithTheGivenApplicationOrigin) {
  const std::string other = "https://staging.example/";
  EXPECT_TRUE(firstParty(other, other));
  EXPECT_TRUE(firstParty(other + "#" + id, other));
  EXPECT_FALSE(firstParty(app, other));
  EXPECT_FALSE(firstParty(other));  // against the build's appURL
}

TEST(FirstParty, TheQuickFormsAnswerAsTheApplicationOriginDoes) {
  // app, app + "#" and app + "#" + id are answered without parsing: first party
  // exactly when app is an origin of the required form.
  const struct {
    std::string app;
    bool origin;
  } apps[] = {
      {"https://staging.example/", true},
      {"https://Host.Example:8443/", true},
      {"https://a/b/", false},
      {"http://a/", false},
      {"https://a/?", false},
      {"https://a/#", false},
      {"https://u@a/", false},
      {"https://a", false},
      {"HTTPS://a/", false},
      {"", false},
  };
  for (const auto& a : apps) {
    for (const std::string& address : {a.app, a.app + "#", a.app + "#" + id}) {
      EXPECT_EQ(firstParty(address, a.app), a.origin) << address << " against " << a.app;
    }
    EXPECT_FALSE(firstParty(a.app + "#" + id + "0", a.app)) << a.app;
    EXPECT_FALSE(firstParty(a.app + "#" + std::string(32, 'A'), a.app)) << a.app;
  }
}

TEST(LaunchURL, SixPrefixesLeadToTheRoom) {
  const std::string def(defaultAppURL), site(siteURL);
  const std::string prefixes[] = {def + "#",   def + "r/",         site + "#",
                                  site + "r/", "tonewick://join/", "tonehall://join/"};
  for (const std::string& prefix : prefixes) {
    const std::vector<std::string> args{prefix + id};
    EXPECT_EQ(launchURL(args), app + "#" + id) << prefix;
  }
}

TEST(LaunchURL, AnythingElseOpensTheStartPage) {
  const std::string tonehall = "tonehall://join/";
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"tonewick://join/" + id, "x"},
      {"x", "tonewick://join/" + id},
      {tonehall + id + "/"},
      {" " + tonehall + id},
      {tonehall + id + " "},
      {"TONEWICK://join/" + id},
      {"Tonewick://join/" + id},
      {tonehall},
      {std::string(defaultAppURL) + "#"},
      {tonehall + "0123456789ABCDEF0123456789ABCDEF"},
      {tonehall + id.substr(1)},
      {std::string(siteURL) + "r/" + id + "0"},
      {"tonehall://join/%30" + id.substr(1)},
      {""},
  };
  for (const auto& args : lists) EXPECT_EQ(launchURL(args), app) << (args.empty() ? "" : args[0]);
}

TEST(LaunchURL, PrefixesAreFormedFromTheDefaultOriginNotTheBuildOne) {
  const std::string other = "https://staging.example/";
  const std::vector<std::string> fromDefault{std::string(defaultAppURL) + "#" + id};
  EXPECT_EQ(launchURL(fromDefault, other), other + "#" + id);
  const std::vector<std::string> fromOther{other + "#" + id};
  EXPECT_EQ(launchURL(fromOther, other), other);
  const std::vector<std::string> none;
  EXPECT_EQ(launchURL(none, other), other);
}

TEST(SiteLink, OnlyHttpsAddressesOfTheSiteOriginItself) {
  const std::string site(siteURL);
  // The longest address taken, made of a path of its own.
  const std::string longest = site + std::string(browserLinkLimit - site.size(), 'a');
  const struct {
    std::string address;
    bool link;
  } cases[] = {
      {site, true},
      {"https://tonehall.com", true},
      {site + "help", true},
      {site + "help/account?tab=plan&x=1#billing", true},
      {site + "a%20b/%41", true},
      {"HTTPS://tonehall.com/help", true},  // the scheme has no case
      {longest, true},
      {longest + "a", false},
      {site + std::string(1 << 20, 'a'), false},
      // Look-alike hosts.
      {"https://tonehall.com.evil.example/", false},
      {"https://evil-tonehall.com/", false},
      {"https://eviltonehall.com/", false},
      {"https://app.tonehall.com/", false},
      {"https://www.tonehall.com/", false},
      {"https://tonehall.co/", false},
      {"https://tonehall.com./", false},
      {"https://xn--tonehall-9za.com/", false},
      {"https://TONEHALL.com/", false},
      // User information, whatever it looks like.
      {"https://@tonehall.com/", false},
      {"https://user@tonehall.com/", false},
      {"https://tonehall.com@evil.example/", false},
      {"https://tonehall.com:443@evil.example/", false},
      {"https://evil.example#@tonehall.com/", false},
      {"https://evil.example/@tonehall.com/", false},
      {"https://evil.example\\@tonehall.com/", false},
      // Ports, even the default one or an empty one.
      {"https://tonehall.com:443/", false},
      {"https://tonehall.com:/", false},
      {"https://tonehall.com:8443/help", false},
      // Other schemes and shapes.
      {"http://tonehall.com/", false},
      {"https:tonehall.com/", false},
      {"https:/tonehall.com/", false},
      {"https:///tonehall.com/", false},
      {"ftp://tonehall.com/", false},
      {"file://tonehall.com/c$/x", false},
      {"javascript:location='https://tonehall.com/'", false},
      {"mailto:help@tonehall.com", false},
      {"tonehall://join/0123456789abcdef0123456789abcdef", false},
      {"about:blank", false},
      // Percent-encoded hosts are other hosts, never decoded to the site's.
      {"https://tonehall%2Ecom/", false},
      {"https://%74onehall.com/", false},
      {"https://tonehall.com%2F@evil.example/", false},
      // Not an address by the grammar: nothing of it may reach the shell.
      {"https://tonehall.com/a b", false},
      {"https://tonehall.com/\"x\"", false},
      {"https://tonehall.com/%zz", false},
      {"https://tonehall.com/\n", false},
      {std::string("https://tonehall.com/\0x", 22), false},
      {" https://tonehall.com/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(siteLink(c.address), c.link) << c.address.substr(0, 80);
}

TEST(SiteLink, ComparesWithTheGivenSiteOrigin) {
  EXPECT_TRUE(siteLink("https://www.example/help", "https://www.example/"));
  EXPECT_FALSE(siteLink("https://tonehall.com/help", "https://www.example/"));
  EXPECT_FALSE(siteLink("https://www.example/help"));  // against the built-in site
}

TEST(OpensInBrowser, OnlyWhatTheUserAskedForAndOnlySiteLinks) {
  const std::string site(siteURL);
  const struct {
    std::string address;
    bool userInitiated;
    bool opens;
  } cases[] = {
      {site + "help", true, true},
      {site + "help", false, false},
      {app, true, false},
      {app + "check.html", true, false},
      {"https://example.com/", true, false},
      {"http://tonehall.com/help", true, false},
      {"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opensInBrowser(c.address, c.userInitiated), c.opens)
        << c.address << " user " << c.userInitiated;
}

TEST(MainDocumentRequest, TheMainFramesDocumentAndItsRedirectsOnly) {
  const std::string check = app + "check.html";
  struct row {
    std::string page, request, redirectedFrom;
    bool main;
  };
  const row rows[] = {
      // The document the main frame is loading, with or without a fragment.
      {app, app, "", true},
      {app + "#" + id, app, "", true},
      {app, app + "#" + id, "", true},
      {"https://example.com/", "https://example.com/", "", true},
      // A redirect of that document, wherever it leads.
      {app, "https://example.com/", app, true},
      {app + "#" + id, "https://example.com/x", app, true},
      // Anything else the page loads: a subframe's document, a script, an image.
      {app, check, "", false},
      {app, "https://example.com/", "", false},
      {app, app + "x", "", false},
      {app, "https://example.com/", check, false},
      {check, app, "", false},
      // No document: nothing is the main frame's.
      {"", "", "", false},
      {"", app, "", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(mainDocumentRequest(r.page, r.request, r.redirectedFrom), r.main)
        << r.page << " / " << r.request << " / " << r.redirectedFrom;
  }
}

TEST(RefusedInEveryFrame, AboutAddressesButASubframesOwnContent) {
  const std::pair<std::string, bool> rows[] = {
      {"about:blank", true},
      {"ABOUT:blank", true},
      {"about:blank#x", true},
      {"about:blank?x", true},
      {"about:", true},
      {"about:other", true},
      {"about:%zz", true},  // not an address by the grammar, still about:
      {"about:srcdoc", false},
      {"about:srcdoc#x", false},
      {"about:srcdoc?x", true},
      {"about://srcdoc", true},
      {app, false},
      {app + "about:blank", false},
      {"https://example.com/", false},
      {"data:text/html,x", false},
      {"blob:https://app.tonehall.com/1", false},
      {"", false},
  };
  for (const auto& [address, refused] : rows)
    EXPECT_EQ(refusedInEveryFrame(address), refused) << address;
}

}  // namespace
}  // namespace tonewick
