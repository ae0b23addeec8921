#!/usr/bin/env python3
"""Lists the user-visible text parts of a message as Python's email package reads it.

signed_parts.py MESSAGE TEXT

One line per text/plain or text/html leaf that is not an attachment:
  TYPE INSIDE DECODES COUNT
INSIDE is 1 for a part within an attached message (message/rfc822) or a multipart/signed or
multipart/encrypted container, else 0; DECODES is 1 when the part decodes strictly in its declared
charset; COUNT is how often TEXT occurs in the decoded text (HTML tags removed). Exits 1 when the
message does not parse.
"""
import email, html, re, sys
from email import policy


def walk(part, inside):
    if part.is_multipart():
        ct = part.get_content_type()
        deeper = inside or ct in ('message/rfc822', 'multipart/signed', 'multipart/encrypted')
        for sub in part.get_payload():
            yield from walk(sub, deeper)
    else:
        yield part, inside


def main():
    msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)
    text = sys.argv[2]
    for part, inside in walk(msg, False):
        if part.get_content_maintype() != 'text' or part.get_content_subtype() not in ('plain', 'html'):
            continue
        if part.get_content_disposition() == 'attachment':
            continue
        raw = part.get_payload(decode=True) or b''
        try:
            t = raw.decode(part.get_content_charset() or 'us-ascii', errors='strict')
            ok = 1
        except (LookupError, UnicodeDecodeError):
            t, ok = '', 0
        if part.get_content_subtype() == 'html':
            t = html.unescape(re.sub(r'<[^>]*>', ' ', t))
        t = re.sub(r'\s+', ' ', t)
        print(part.get_content_type(), int(inside), ok, t.count(text))


if __name__ == '__main__':
    main()
