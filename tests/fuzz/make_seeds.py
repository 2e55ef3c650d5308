#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/<target>/) from the unit tests'
tables, laid out the way each target reads its input. Run it from anywhere after
changing a table; the encoder's seeds are a merged corpus of a short run, kept as they are."""
import hashlib
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
room = "0123456789abcdef0123456789abcdef"
app = "https://app.tonehall.com/"


def put(target, items):
    folder = os.path.join(here, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in items:
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        name = name or hashlib.sha1(data).hexdigest()[:12]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def unnamed(items):
    return [(None, x) for x in items]


def text_list(strings):
    # FuzzedDataProvider.ConsumeRandomLengthString: "\\" doubles a backslash, "\\ " ends one.
    return b"".join(s.replace(b"\\", b"\\\\") + b"\\ " for s in strings)


# links_test.cpp: parseURI's tables, and the IP-literals.
uris = [
    "HtTpS://user:pw@Host.Example:0443/a%2Fb/%7e?x=%41#frag%20ment", "https://h", "https://h:?#",
    "mailto:a@b", "https://[::1]:8080/", "https://h?a/b?c#d?e/f", "https://h/%2541#%23x%41",
    "https://h/?%2541", "https://u%40:p:q@h/", "https://[v1.a:b]:1/", "HTTPS://H:8080",
    "a+b-c.d://h/", "urn:example:a", "https:/x/y", "https:", "https:#", "//host/",
    "1https://host/", "ht tps://host/", "https://host/%", "https://host/%4", "https://host/%zz",
    "https://host/#%g0", "https://ho%2/", "https://host/?a=%", "https://host:44a/",
    "https://a@b@host/", "https://host/a b", "https://host/#a#b", "https://[::1/",
    "https://[zz]/", "https://host/\u00e9", "https://host/<", ":x", "https://[::1]x/",
    "https://host:-1/", "https://host/[", "https://host/#[", "https://[1:2:3:4:5:6:7:8]/",
    "https://[::]", "https://[ABCD:ef01::255.0.9.10]/", "https://[1:2:3:4:5:6:0.0.0.0]/",
    "https://[V1F.!:~]/", "https://[1::2::3]/", "https://[::256.0.0.1]/", "https://[v1.]/",
    app, app + "#" + room, app + "?#" + room,
]
put("uri", unnamed(uris) + [
    ("departure-colon", "h://[:]"),
    ("departure-two-pieces", "https://[1:2]/"),
    ("departure-ipv4-port", "https://[1.2.3.4:5]/"),
])

# firstParty's and launchURL's tables; the first byte picks the origin (bit 0) and
# no arguments at all (bit 1).
addresses = [
    app, app + "#", app + "#" + room, app + "?", app + "?#" + room,
    app + "#" + "".join("%%%02X" % ord(c) for c in room), "HTTPS://app.tonehall.com/",
    app + "#" + room.upper(), app + "r/" + room, app + "?x", "https://app.tonehall.com:443/",
    "https://app.tonehall.com:/", "https://user@app.tonehall.com/", "https://app.tonehall.com",
    app + "%2F", app + "index.html", "https://app.tonehall.com./", app + "check.html",
    app + "account-info.html", "https://tonehall.com/#" + room, "https://tonehall.com/r/" + room,
    "tonewick://join/" + room, "tonehall://join/" + room, "tonehall://join/" + room + "/",
    "TONEWICK://join/" + room, "tonehall://join/%30" + room[1:],
    "tonewick://join/" + room + "\0x", "x\0tonewick://join/" + room,
]
put("links", [(None, b"\0" + a.encode()) for a in addresses] + [
    ("staging-room", b"\1https://staging.example/#" + room.encode()),
    ("no-arguments", b"\3"),
])

# bridge_test.cpp: decodeMessage's tables, the page's four messages, and the two
# texts refused on purpose.
valid = [
    '{"op":"open","token":"t","channel":3,"locale":"ko"}', "null", " \t\r\nnull\n ", "{}",
    '{"Op":"start","TOKEN":"b","Channel":5,"LoCaLe":"x"}', '{"CHANNEL":7}',
    '{"op":"start","op":"ack"}', '{"op":"stop","OP":null,"channel":4,"channel":null}',
    '{"extra":{"op":5,"x":[1,{"channel":"no"}]},"op":"ack"}',
    '{"extra":[1,"x",true,null,2.5,[]],"more":1e5,"less":false,"opx":1}', '{"channel":-0}',
    '{"channel":9223372036854775807}', '{"channel":-9223372036854775808}',
    '{"op":"\\u00e9\\n","token":" X ","locale":"\\ud83c\\udfb8"}', '{"op":"stop\\u0000"}',
    '{"op":"st\\u006fp"}', '{"\\u006fp":"ack","T\\u006Fken":"b"}',
    '{"x":' + "[" * 64 + "]" * 64 + ',"op":"ack"}',
]
invalid = [
    "", "   ", '{"op":"a"} x', '{"op":"a"}{}', '{"op":"a"}\0', '{"op":"a\0"}', "[]", "[null]",
    '"x"', "1", "true", '{"channel":"3"}', '{"channel":2.5}', '{"channel":1e1}',
    '{"channel":9223372036854775808}', '{"channel":-9223372036854775809}',
    '{"channel":true}', '{"channel":[3]}', '{"channel":03}', '{"channel":+3}', '{"token":5}',
    '{"op":"a",}', "{'op':'a'}", '{"op":"a"', "nul", b'{"op":"\xff"}', '{"op":"\\ud800"}',
    '{"op":"a\nb"}', "\ufeff{\"op\":\"a\"}", '{"op":"a"}\u00a0', '{"op":"a"}\v',
]
page = ['{"op":"%s","token":"%s","channel":3,"locale":"en"}' % (o, room)
        for o in ("open", "start", "ack", "stop")]
put("message", unnamed(valid + invalid + page) + [
    ("kept-number", '{"op":"open","token":"%s","channel":3,"locale":"en","n":1e400}' % room),
    ("kept-surrogate", '{"op":"open","token":"%s","channel":3,"locale":"en","x":"\\ud800"}' % room),
])

# languages_test.cpp: the lists languagesJSON is given.
lists = [
    [], ["ko-KR", "en-US"], [""], ['a"b\\c/'], ["</script>&"], ["\u2028\u2029"],
    ["\n\r\t\b\f"], ["\x01\x1f\x7f"], ["\0"], ["日本語-é-🎸"], ["\u202a"],
    [b"a\xffb", b"\xc3"], [b"\xed\xa0\x80"],
]
put("json", [(None, text_list([s if isinstance(s, bytes) else s.encode() for s in l]))
             for l in lists])


# languages_test.cpp: splitLanguages' buffers and sizes, and utf8's texts. The
# target takes the size mode, the size and then the units from the input's end.
def units_input(units, size=None):
    body = b"".join(bytes([u & 0xFF, u >> 8]) for u in reversed(units))
    if size is None:
        return body + b"\0\0\0"  # mode 0: the buffer's own size
    return body + bytes([size & 0xFF, size >> 8, 1])


def units_of(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | b[i + 1] << 8 for i in range(0, len(b), 2)]


two = units_of("ko-KR\0en-US\0\0")
gap = units_of("a\0\0b\0")
open_ = units_of("ko-KR\0en")
leading = units_of("\0ko-KR\0")
lone = units_of("a") + [0xD800] + units_of("b") + [0xDC00, 0, 0]
splits = [(two, 13), (two, 12), (two, 8), (two, 11), (two, 0), (two, 14), (gap, 5), (open_, 8),
          (leading, 7), (lone, 6)]
texts = ["", "ko-KR", "\u00e9\u65e5", "\U0001F3B8", "\uFFFF"]
put("languages", unnamed([units_input(b, n) for b, n in splits] +
                         [units_input(units_of(t)) for t in texts] +
                         [units_input([0xD83C]), units_input([0xDFB8, 0xD83C]),
                          units_input([0xD83C, 0xD83C, 0xDFB8])]))

# template_test.cpp: its script and origins. The target reads the host's length
# and characters and the slash choice from the input's end, then the language
# text and the script from its front.
host_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"
script = ("const origin = 'https://app.tonehall.com';\n"
          "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
          "const languages = /*LANGUAGES*/[];\n"
          "const again = /*LANGUAGES*/[];\n").encode()


def template_input(host, slash, json, text):
    tail = bytes([1 if slash else 0]) + bytes(host_chars.index(c) for c in reversed(host))
    return text_list([json]) + text + tail + bytes([len(host) - 1])


put("template", unnamed([
    template_input("app.tonehall.com", True, b"[]", script),
    template_input("staging.example", True, b'["ko-KR","en-US"]', script),
    template_input("no-slash.example", False, b"[]", script),
    template_input("x.example", True, b"[1]", b"plain"),
]))

# bridge_test.cpp: batches of none to seven packets (the first byte's count).
put("batch", unnamed([bytes([n]) + bytes(range(7)) for n in range(8)] + [
    b"\1\xfb\xef\xbe\xff\xff\xff", b"\6\x12\x34"]))


# session_test.cpp's paths for the controller: each step's choices, consumed from
# the input's end, so written in reverse.
def steps(*choices):
    return bytes(reversed([c for step in choices for c in step]))


app_source = [3]
def message(op, token=2, channel=2, locale=0):  # op index; token 2: A, 0: B
    return [1, op, channel, token, locale]
incoming = lambda *m: [0] + app_source + message(*m)
consent_yes = [6, 7, 1]
consent_no = [6, 7, 0]
signal_ready = [9, 0]
drain = [3]
offer6 = [7, 1, 5]
stop = [4]
put("controller", [
    ("open-consent-start-stream-ack-stop", steps(
        incoming(0), consent_yes, incoming(1), signal_ready, drain, offer6, drain, offer6, drain,
        incoming(2), offer6, drain, drain, incoming(3))),
    ("open-declined", steps(incoming(0), consent_no, drain, incoming(0, 0))),
    ("stop-during-consent", steps(incoming(0), [6, 0, 1], drain, incoming(0, 0))),
    ("four-batches-unacknowledged", steps(
        incoming(0), consent_yes, incoming(1), offer6, drain, offer6, drain, offer6, drain,
        offer6, drain, incoming(2), offer6, drain, stop)),
    ("other-token-and-post-failure", steps(
        incoming(0), consent_yes, incoming(1, 0), incoming(3, 0), [5, 1, 0, 1, 3], offer6,
        drain, incoming(0, 0))),
])


# instance_test.cpp: WM_COPYDATA's messages for the hand-over. The first byte: bit 0
# another tag, bit 1 the other origin, bits 2-3 the document shown.
def copy_data(text, nul=True, extra=b""):
    body = text.encode("utf-16-le", "surrogatepass") + (b"\0\0" if nul else b"") + extra
    return body


link = "tonewick://join/" + room
put("handover", unnamed([bytes([how]) + body for how, body in [
    (0, copy_data(link)), (4, copy_data(link)), (12, copy_data("tonehall://join/" + room)),
    (0, copy_data("")), (1, copy_data(link)), (0, copy_data(link, nul=False)),
    (0, copy_data(link, extra=b"y")), (0, copy_data("x" * 4096)), (0, copy_data("x" * 4097)),
    (0, copy_data("ab\0cd")), (0, copy_data("a\ud800")), (0, copy_data("\udc00z")),
    (0, copy_data("\U0001F3B8")), (8, copy_data(app + "r/" + room)), (2, copy_data(link)),
]]))


# placement_test.cpp: the window file's texts (first byte even) and windows on two
# monitors (odd: a window, then work areas, each left, top, width, height as
# 16-bit little-endian numbers).
def rect16(left, top, right, bottom):
    import struct
    return struct.pack("<hhhh", left, top, right - left, bottom - top)


good = ('{"kind":"tonewick-window","version":1,"width":900,"height":700,"x":10,"y":20,'
        '"maximized":false}')
monitors = rect16(0, 0, 1920, 1040) + rect16(1920, 200, 3200, 1024)
put("placement", unnamed([b"\0" + t.encode() for t in [
    good, good[:-1], "garbage", "[]",
    '{"kind":"tonewick-window","version":1,"width":1240,"height":860,"maximized":true}',
    '{"kind":"tonewick-window","version":2,"width":900,"height":700,"maximized":false}',
    '{"kind":"other","version":1,"width":900,"height":700,"maximized":false}',
    '{"kind":"tonewick-window","version":1,"width":199,"height":700,"maximized":false}',
    '{"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"x":5}',
]] + [b"\1" + rect16(*w) + monitors for w in [
    (100, 80, 1340, 940), (-5000, 100, -3800, 900), (4000, 300, 4800, 900),
    (1500, 100, 2100, 700), (2500, 250, 5500, 3000), (2200, 3000, 2700, 3400),
]]))
