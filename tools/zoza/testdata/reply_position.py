#!/usr/bin/env python3
"""Where the signature stands in each text part of a signed message.

reply_position.py OUT SIGNATURE

For every user-visible text/plain and text/html part (not inside an attached message), prints one
line: the subtype, then a tab, the number of times SIGNATURE occurs in the part's visible text,
a tab, and the first 40 characters of the visible text right after the first SIGNATURE (blanks and
the quote marks "> " of plain text collapsed; empty when nothing follows). HTML is read with
html.parser, the message with the email package: both independent of the code under test.
"""
import email
import re
import sys
from email import policy
from html.parser import HTMLParser


class Visible(HTMLParser):
    BLOCK = {'p', 'div', 'br', 'tr', 'td', 'th', 'blockquote', 'table', 'li', 'ul', 'ol', 'hr',
             'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'body'}
    HIDDEN = {'style', 'script', 'head', 'title'}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.hidden = [], 0

    def handle_starttag(self, tag, attrs):
        self.hidden += tag in self.HIDDEN
        if tag in self.BLOCK:
            self.out.append('\n')

    def handle_endtag(self, tag):
        if tag in self.HIDDEN:
            self.hidden = max(0, self.hidden - 1)
        if tag in self.BLOCK:
            self.out.append('\n')

    def handle_data(self, data):
        if not self.hidden:
            self.out.append(data)


def text_parts(msg):
    if msg.get_content_type() == 'message/rfc822':
        return
    if msg.is_multipart():
        for sub in msg.get_payload():
            yield from text_parts(sub)
    elif msg.get_content_maintype() == 'text' and msg.get_content_subtype() in ('plain', 'html') \
            and msg.get_content_disposition() != 'attachment':
        yield msg


def visible(part):
    raw = part.get_payload(decode=True) or b''
    text = raw.decode(part.get_content_charset() or 'us-ascii', errors='replace')
    if part.get_content_subtype() == 'html':
        v = Visible()
        v.feed(text)
        text = ''.join(v.out)
    text = text.replace('\u00a0', ' ')
    lines = (re.sub(r'^[>\s]+', '', l) for l in text.splitlines())
    return re.sub(r'\s+', ' ', ' '.join(lines)).strip()


def main():
    out, signature = sys.argv[1], sys.argv[2]
    with open(out, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=policy.compat32)
    for part in text_parts(msg):
        t = visible(part)
        at = t.find(signature)
        after = t[at + len(signature):].strip()[:40] if at >= 0 else ''
        print(f'{part.get_content_subtype()}\t{t.count(signature)}\t{after}')


if __name__ == '__main__':
    main()
