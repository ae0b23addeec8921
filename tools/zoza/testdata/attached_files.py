#!/usr/bin/env python3
"""Lists the leaves of a message that are not user-visible text, as Python's email package reads it.

attached_files.py MESSAGE

One line per leaf that is no text/plain or text/html body part, in message order:
  DISPOSITION<TAB>CONTENT-TYPE<TAB>SHA-256 OF THE DECODED BYTES<TAB>FILE NAME
DISPOSITION is "attachment", "inline" or "-"; FILE NAME is the decoded name (RFC 2231 or 2047),
or "-". Exits 1 when the message does not parse or a base64 body holds lines over 76 characters.
"""
import email, hashlib, sys
from email import policy


def main():
    msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
    for part in msg.walk():
        if part.is_multipart():
            continue
        disposition = part.get_content_disposition() or '-'
        ctype = part.get_content_type()
        if ctype in ('text/plain', 'text/html') and disposition != 'attachment':
            continue
        if (part.get('Content-Transfer-Encoding') or '').lower() == 'base64':
            raw = part.get_payload(decode=False)
            if any(len(l.rstrip('\r')) > 76 for l in raw.split('\n')):
                print(f'base64 lines over 76 characters in {ctype}')
                return 1
        data = part.get_payload(decode=True) or b''
        name = part.get_filename() or '-'
        print(f'{disposition}\t{ctype}\t{hashlib.sha256(data).hexdigest()}\t{name}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
