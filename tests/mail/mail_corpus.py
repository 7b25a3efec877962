#!/usr/bin/python3
# Writes the mail parser's differential corpus into the folder given as the
# first argument: messages built from fixed seeds (multipart/mixed,
# alternative, related and digest; nested message/rfc822 in 7bit and in
# Base64; the five transfer encodings; several charsets; RFC 2047 and RFC 2231
# headers; LF-only and CR LF line ends; malformed structures). One file per
# message, named NNN-<kind>.eml. Nothing but the seeds decides the bytes.
import base64
import binascii
import os
import quopri
import random
import sys

OUT = sys.argv[1]
CHARSETS = [("utf-8", "Gr\u00fc\u00dfe aus K\u00f6ln \u20ac"), ("iso-8859-1", "caf\u00e9 cr\u00e8me"),
            ("iso-8859-2", "\u017c\u00f3\u0142w"), ("koi8-r", "\u043f\u0440\u0438\u0432\u0435\u0442"),
            ("windows-1252", "na\u00efve \u2013 dash"), ("us-ascii", "plain text")]


def words(rnd, n):
    return " ".join(rnd.choice(["alpha", "beta", "gamma", "delta", "=", "x=y", ".", "--not",
                                "tab\tin", "trail "]) for _ in range(n))


def body_text(rnd, charset, text):
    lines = [words(rnd, rnd.randint(1, 12)) for _ in range(rnd.randint(1, 6))]
    lines.insert(rnd.randint(0, len(lines)), text)
    return ("\n".join(lines) + "\n").encode(charset, "replace")


def encode(rnd, data, cte):
    if cte == "base64":
        return base64.encodebytes(data)
    if cte == "quoted-printable":
        return quopri.encodestring(data)
    if cte == "x-uuencode":
        out = b"begin 644 data.bin\n"
        for i in range(0, len(data), 45):
            out += binascii.b2a_uu(data[i:i + 45])
        return out + b"`\nend\n"
    return data


def leaf(rnd, depth=0):
    kind = rnd.randint(0, 5)
    if kind <= 2:
        charset, text = rnd.choice(CHARSETS)
        data = body_text(rnd, charset, text)
        cte = rnd.choice(["7bit", "8bit", "quoted-printable", "base64"])
        if cte == "7bit" and charset != "us-ascii":
            cte = "quoted-printable"
        sub = rnd.choice(["plain", "html"])
        head = "Content-Type: text/%s; charset=%s\n" % (sub, rnd.choice([charset, charset.upper()]))
        return (head + "Content-Transfer-Encoding: %s\n\n" % cte).encode() + encode(rnd, data, cte)
    if kind == 3:
        data = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 400)))
        cte = rnd.choice(["base64", "base64", "quoted-printable", "x-uuencode"])
        name = rnd.choice(["report.pdf", "r\u00e9sum\u00e9.txt", "long name with spaces.bin"])
        if rnd.random() < 0.5:
            disp = 'Content-Disposition: attachment; filename="%s"\n' % name if name.isascii() else \
                "Content-Disposition: attachment; filename*=utf-8''%s\n" % "".join(
                    "%%%02X" % b for b in name.encode())
        else:
            disp = "Content-Disposition: attachment;\n filename*0=\"%s\";\n filename*1=\"%s\"\n" % (
                name[:4], name[4:]) if name.isascii() else ""
        head = "Content-Type: application/octet-stream; name=\"%s\"\n" % (
            name if name.isascii() else "=?utf-8?B?%s?=" % base64.b64encode(name.encode()).decode())
        return (head + disp + "Content-Transfer-Encoding: %s\n\n" % cte).encode() + encode(rnd, data, cte)
    if kind == 4 and depth < 3:
        inner = message(rnd, depth + 1)
        cte = rnd.choice(["7bit", "7bit", "base64"])
        return ("Content-Type: message/rfc822\nContent-Transfer-Encoding: %s\n\n" % cte).encode() + \
            encode(rnd, inner, cte)
    return b"\n" + body_text(rnd, "us-ascii", "untyped part")


def multipart(rnd, depth):
    sub = rnd.choice(["mixed", "alternative", "related", "digest"])
    boundary = "b%d_%d'()+_,-./:=?" % (depth, rnd.randint(0, 10 ** 6))
    parts = []
    for _ in range(rnd.randint(1, 4)):
        if sub == "digest":
            parts.append(b"Content-Type: message/rfc822\n\n" + message(rnd, depth + 1, simple=True))
        elif depth < 3 and rnd.random() < 0.3:
            parts.append(multipart(rnd, depth + 1))
        else:
            parts.append(leaf(rnd, depth))
    out = ('Content-Type: multipart/%s;\n boundary="%s"\n\n' % (sub, boundary)).encode()
    out += b"preamble text\n"
    for p in parts:
        out += b"--" + boundary.encode() + rnd.choice([b"", b" ", b"\t"]) + b"\n" + p + b"\n"
    return out + b"--" + boundary.encode() + b"--\nepilogue\n"


def headers(rnd):
    subject = rnd.choice(["Hello", "=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", "=?iso-8859-1?B?Y2Fm6Q==?= tail",
                          "folded\n continued line"])
    return ("From: \"Doe, Jane\" <jane@example.com>\nTo: a@example.org, =?utf-8?Q?J=C3=B6rg?= "
            "<j@example.org>\nSubject: %s\nMIME-Version: 1.0\n" % subject).encode()


def message(rnd, depth=0, simple=False):
    if simple or rnd.random() < 0.3:
        return headers(rnd) + leaf(rnd, depth + 2)
    return headers(rnd) + multipart(rnd, depth)


def crlf(data):
    return data.replace(b"\n", b"\r\n")


MALFORMED = {
    "no-close": b"Content-Type: multipart/mixed; boundary=b\n\n--b\n\nA\n--b\n\nB\nmore\n",
    "no-boundary": b"Content-Type: multipart/mixed\n\n--b\n\nA\n",
    "trailing-blanks": b"Content-Type: multipart/mixed; boundary=b\n\n--b \n\nA\n--b\t\n\nB\n--b-- \n",
    "boundary-in-body": b"Content-Type: multipart/mixed; boundary=b\n\n--b\n\nsee --b here\n--bb\n--b--\n",
    "headers-only": b"Subject: a\nX-B: 2",
    "truncated-base64": b"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
                        b"QUJDREVG\nR0g",
    "mixed-line-ends": b"Content-Type: multipart/mixed; boundary=b\n\n--b\r\n\r\nA\n--b\n\nB\r\n--b--\n",
    "long-header": b"X-Long: " + b"v" * 70000 + b"\nSubject: after\n\nbody\n",
    "both-filenames": b"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
                      b"Content-Disposition: attachment; filename=\"a.txt\"; filename*=utf-8''%C3%A4.txt\n"
                      b"\nx\n--b--\n",
    "untyped-in-digest": b"Content-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: inner\n\nx\n--b--\n",
}

os.makedirs(OUT, exist_ok=True)
n = 0
for seed in range(60):
    rnd = random.Random(seed)
    data = message(rnd)
    if seed % 2:
        data = crlf(data)
    with open(os.path.join(OUT, "%03d-generated.eml" % n), "wb") as f:
        f.write(data)
    n += 1
for name, data in MALFORMED.items():
    for form in (data, crlf(data)) if b"\r" not in data else (data,):
        with open(os.path.join(OUT, "%03d-%s.eml" % (n, name)), "wb") as f:
            f.write(form)
        n += 1
nested = b""
for i in range(120):
    nested += b"Content-Type: multipart/mixed; boundary=d%d\n\n--d%d\n" % (i, i)
with open(os.path.join(OUT, "%03d-deep.eml" % n), "wb") as f:
    f.write(nested + b"\ninnermost\n")
