#!/usr/bin/env python3
"""Renders the HTML of a signed message in headless Chromium and prints each picture's size.

render_images.py OUT WORKDIR

Reads OUT with the email package, takes its first user-visible text/html part, turns every
"cid:" source into a data: URL made of the message part with that Content-ID (a reference
without its part stays as it is and shows nothing), and loads the page in a fresh headless
Chromium profile under WORKDIR. A script in the page writes, once it has loaded, one line per
img element: its content ID (or "-"), its natural width and height, and its rendered width and
height ("img CID NW NH W H"). Before them, one line per picture part of the message: its content ID
and transfer encoding ("part CID ENCODING"). Prints those lines. Exit 2 when Chromium cannot run (the caller skips), 1 on other faults.
"""
import base64
import email
import html
import os
import re
import shutil
import subprocess
import sys
from email import policy

FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--disable-dev-shm-usage', '--virtual-time-budget=5000', '--dump-dom']

REPORT = """<script>
window.addEventListener('load', function () {
  var out = [];
  for (var i = 0; i < document.images.length; i++) {
    var im = document.images[i];
    var cid = im.getAttribute('data-cid') || '-';
    out.push(['img', cid, im.naturalWidth, im.naturalHeight, im.width, im.height].join(' '));
  }
  var pre = document.createElement('pre');
  pre.id = 'zodi-report';
  pre.textContent = out.join('\\n');
  document.documentElement.appendChild(pre);
});
</script>"""


def main():
    out, work = sys.argv[1], sys.argv[2]
    browser = shutil.which('chromium') or shutil.which('chromium-browser')
    if browser is None:
        print('chromium is not installed')
        return 2
    with open(out, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=policy.compat32)
    pictures, page = {}, None
    for part in msg.walk():
        if part.is_multipart():
            continue
        cid = (part.get('Content-ID') or '').strip().strip('<>').strip()
        if cid and part.get_content_maintype() == 'image':
            pictures[cid.lower()] = (part.get_content_type(), part.get_payload(decode=True))
            print('part %s %s' % (cid, (part.get('Content-Transfer-Encoding') or '-').lower()))
        elif page is None and part.get_content_type() == 'text/html' \
                and part.get_content_disposition() != 'attachment':
            page = part.get_payload(decode=True).decode(part.get_content_charset() or 'utf-8')
    if page is None:
        print('no HTML part')
        return 1

    def data_url(m):
        quote, cid = m.group(1), m.group(2)
        found = pictures.get(html.unescape(cid).lower())
        if found is None:
            return m.group(0)
        url = 'data:%s;base64,%s' % (found[0], base64.b64encode(found[1]).decode())
        return 'data-cid=%s%s%s src=%s%s%s' % (quote, cid, quote, quote, url, quote)

    page = re.sub(r'(?i)src\s*=\s*(["\']?)cid:([^"\'\s>]+)\1', data_url, page)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, 'page.html')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('<!DOCTYPE html><meta charset="utf-8">' + page + REPORT)
    profile = os.path.join(work, 'profile')
    try:
        run = subprocess.run([browser] + FLAGS + ['--user-data-dir=' + profile, 'file://' + path],
                             capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        print('chromium did not run: %s' % e)
        return 2
    m = re.search(r'<pre id="zodi-report">(.*?)</pre>', run.stdout, re.S)
    if run.returncode != 0 or m is None:
        print('chromium did not render the page (exit %d): %s' % (run.returncode, run.stderr[-2000:]))
        return 2
    print(html.unescape(m.group(1)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
