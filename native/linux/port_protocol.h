// What the program and its web process extension tell each other: the names of
// their user messages and the form of the extension's start-up data. Constant
// data: any thread, either process.
#pragma once

namespace tonewick::port {

// The extension's one file, in the folder the program hands WebKit.
inline constexpr char extensionFile[] = "libtonewick-web.so";

// Start-up data, a GVariant of this type: the port shim, the page script (both
// complete) and the longest message the shell reads.
inline constexpr char startType[] = "(ssu)";

// Program to page: one shell text ("s") for the main frame's current document.
inline constexpr char deliverName[] = "tonewick.deliver";
// Page to program: a text the main frame's port was given, as bytes ("ay"): its
// length is its own, NULs and all.
inline constexpr char messageName[] = "tonewick.message";
inline constexpr char messageType[] = "ay";
// Page to program: a shell text ("s") that reached no port (the main frame's
// document has none, or handing it over failed).
inline constexpr char failedName[] = "tonewick.failed";

// Page to program, once from each new web page (a web process's): asks for the
// page's end of the texts' channel, which the reply carries as its one
// descriptor. Until it has one, or when it is gone, texts go as the messages
// above. Its body (helloType) names the web process and its main thread, which
// hands each block to the page.
inline constexpr char helloName[] = "tonewick.hello";
inline constexpr char helloType[] = "(ii)";
// The channel's records. Program to page: one shell text, as it stands. Page to
// program: a kind byte, then the text.
inline constexpr char recordMessage = 'm';  // a text the main frame's port was given
inline constexpr char recordFailed = 'f';   // a shell text that reached no port

// The address a main-frame document request the guard refuses is turned into:
// this prefix and the refused address, percent-encoded. No handler serves it, so
// the load fails without a request, and the document stays (a request merely
// held back would commit an empty document in its place).
inline constexpr char refusedPrefix[] = "tonewick-refused:";

}  // namespace tonewick::port
