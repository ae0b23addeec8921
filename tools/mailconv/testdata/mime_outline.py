#!/usr/bin/env python3
"""Prints an outline of a MIME message as Python's email package reads it.

It parses with the compat32 policy, the lenient one (a bare boundary parameter is read whole,
as mail clients read it), and decodes header values itself.

The mailconv tests use it as an independent parser: they export a message and compare this
outline with what they expect. Output, one item per line:

  header NAME: DECODED VALUE          every top-level header, in order
  part DEPTH TYPE [charset=CS]        every part, depth-first (message/rfc822 not entered)
  text DEPTH REPR                     the decoded text of each text/* leaf (Python repr)
  bytes DEPTH N                       the decoded size of each other leaf
  defect CLASSNAME                    every defect Python reports
"""
import email
import email.header
import sys


def walk(part, depth, out):
    ctype = part.get_content_type()
    charset = part.get_param("charset")
    out.append("part %d %s%s" % (depth, ctype, " charset=%s" % charset.lower() if charset else ""))
    for d in part.defects:
        out.append("defect %s" % type(d).__name__)
    if part.is_multipart() and ctype != "message/rfc822":
        for child in part.get_payload():
            walk(child, depth + 1, out)
    elif part.get_content_maintype() == "text":
        payload = part.get_payload(decode=True) or b""
        text = payload.decode(charset or "us-ascii", errors="replace")
        out.append("text %d %r" % (depth, text.replace("\r\n", "\n")))
    else:
        payload = part.get_payload(decode=True)
        out.append("bytes %d %d" % (depth, len(payload or b"")))


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f)
    out = []
    for name, value in msg.items():
        decoded = str(email.header.make_header(email.header.decode_header(value)))
        out.append("header %s: %s" % (name, " ".join(decoded.split())))
    walk(msg, 0, out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
