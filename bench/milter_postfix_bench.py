#!/usr/bin/env python3
"""Messages per second through a private Postfix on loopback, 8 SMTP clients at once, 50 KB
messages from an internal user, in one run:

  postfix        Postfix alone
  zoza milter    Postfix with `zoza milter` (smtpd_milters), the real extension as router task
  altermime      Postfix with alterMIME as a pipe content filter: the usual recipe (a script that
                 saves the message, runs altermime on it and hands it back to Postfix); the
                 message goes back over SMTP to a port without the filter (smtp-source -F),
                 since the private instance's sendmail/postdrop cannot be used without an entry
                 in the system's /etc/postfix/main.cf

Throughput: from the first message sent to the last one delivered to the sink. Latency: each
client's time for one SMTP transaction (the milter works before Postfix answers the end of
data, the content filter after): the milter's added latency is the difference to Postfix alone.
Needs root (a private Postfix), the build's zoza and altermime.

  bench/milter_postfix_bench.py [--zoza build/release/bin/zoza] [--messages 300] [--rounds 2]
                                [--unix]   (the milter on a Unix socket instead of loopback TCP)
"""
import argparse
import os
import shutil
import smtplib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools', 'milter', 'testdata'))
import mta  # noqa: E402

CLIENTS = 8
SIZE = 50 * 1024

FILTER = """#!/bin/sh
# alterMIME as a Postfix pipe content filter: $1 sender, $2 recipient.
f=$(mktemp -p {tmp}) || exit 75
trap 'rm -f "$f"' EXIT
cat > "$f" || exit 75
/usr/bin/altermime --input="$f" --disclaimer={root}/disclaimer.txt \\
  --disclaimer-html={root}/disclaimer.html --xheader="X-Disclaimer: altermime" >/dev/null || exit 75
/usr/sbin/smtp-source -F "$f" -f "$1" -t "$2" -m 1 -s 1 127.0.0.1:{reinject} || exit 75
"""


def message():
    """A 50 KB message from an internal user: plain and HTML text (many paragraphs)."""
    para = ('Please find below the figures for the spring order of the acme widget, with the '
            'delivery dates we agreed on the phone and the prices of the last quarter.')
    n = SIZE // (2 * (len(para) + 12))
    plain = '\r\n'.join(f'{para}\r\n' for _ in range(n))
    html = ''.join(f'<p>{para}</p>\r\n' for _ in range(n))
    m = ('From: Jane Doe <jane.doe@acme.example>\r\nTo: Pat Customer <pat@customer.example>\r\n'
         'Subject: Spring order\r\nDate: Sat, 12 Dec 2026 09:15:00 +0100\r\n'
         'Message-ID: <bench@acme.example>\r\nMIME-Version: 1.0\r\n'
         'Content-Type: multipart/alternative; boundary="b1"\r\n\r\n'
         '--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' + plain + '\r\n'
         '--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>' + html +
         '</body></html>\r\n--b1--\r\n')
    return m.encode()


def run(port, sink, count, data):
    """Sends `count` messages with CLIENTS clients (one SMTP session each); returns
    (messages per second until the last is delivered, transaction latencies in ms)."""
    latencies = []
    lock = threading.Lock()
    errors = []
    before = sink.count

    def client(n):
        mine = []
        try:
            with smtplib.SMTP('127.0.0.1', port, timeout=120) as s:
                s.ehlo('bench.test')
                for _ in range(n):
                    t = time.perf_counter()
                    s.sendmail('jane.doe@acme.example', ['pat@customer.example'], data)
                    mine.append((time.perf_counter() - t) * 1000)
        except Exception as e:  # reported after the run
            errors.append(repr(e))
        with lock:
            latencies.extend(mine)

    per = [count // CLIENTS + (1 if i < count % CLIENTS else 0) for i in range(CLIENTS)]
    started = time.perf_counter()
    threads = [threading.Thread(target=client, args=(n,)) for n in per]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    got = sink.wait_for(before + count, 600) - before
    elapsed = time.perf_counter() - started
    if errors or got != count:
        raise RuntimeError(f'{got} of {count} delivered; {errors[:3]}')
    return count / elapsed, latencies


def cpu_seconds(pid):
    """User + system CPU time of a process so far."""
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--zoza', default=os.path.join(HERE, '..', 'build', 'release', 'bin', 'zoza'))
    ap.add_argument('--messages', type=int, default=300)
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--unix', action='store_true')
    ap.add_argument('--keep', action='store_true')
    a = ap.parse_args()
    reason = mta.can_run_postfix()
    if reason:
        sys.exit(f'cannot run: {reason}')
    if not shutil.which('altermime'):
        sys.exit('cannot run: altermime is not installed (scripts/bootstrap installs it)')

    root = tempfile.mkdtemp(prefix='zoza-milter-bench-')
    os.chmod(root, 0o755)
    procs, postfix, sink = [], None, None
    try:
        sink = mta.Sink(os.path.join(root, 'sink'))
        data_dir = mta.write_data_dir(os.path.abspath(a.zoza), os.path.join(root, 'z'))
        mport = mta.free_port()
        sock = os.path.join(root, 'milter.sock')
        log = open(os.path.join(root, 'milter.log'), 'wb')
        procs.append(subprocess.Popen(
            [a.zoza, '-d', data_dir, 'milter', '--socket',
             f'unix:{sock}' if a.unix else f'inet:{mport}@127.0.0.1'],
            stdout=log, stderr=subprocess.STDOUT))
        if a.unix:
            deadline = time.time() + 20
            while not os.path.exists(sock) and time.time() < deadline:
                time.sleep(0.05)
            os.chmod(sock, 0o666)  # Postfix's smtpd runs as the postfix user
        else:
            mta.wait_for_port(mport, proc=procs[0])

        tmp = os.path.join(root, 'filter-tmp')
        os.makedirs(tmp)
        os.chmod(tmp, 0o1777)
        with open(os.path.join(root, 'disclaimer.txt'), 'w') as f:
            f.write('-- \nJane Doe, Acme. This message is confidential.\n')
        with open(os.path.join(root, 'disclaimer.html'), 'w') as f:
            f.write('<p>-- <br>Jane Doe, Acme. This message is confidential.</p>\n')
        plain, milter, alter, reinject = (mta.free_port() for _ in range(4))
        script = os.path.join(root, 'altermime-filter')
        with open(script, 'w') as f:
            f.write(FILTER.format(tmp=tmp, root=root, reinject=reinject))
        os.chmod(script, 0o755)
        extra = (
            f'127.0.0.1:{milter} inet n - n - - smtpd\n'
            f'  -o smtpd_milters={"unix:" + sock if a.unix else f"inet:127.0.0.1:{mport}"}\n'
            f'127.0.0.1:{alter} inet n - n - - smtpd\n'
            f'  -o content_filter=altermime:dummy\n'
            f'127.0.0.1:{reinject} inet n - n - - smtpd\n'
            f'  -o content_filter=\n'
            f'altermime unix - n n - {CLIENTS} pipe\n'
            f'  flags=Rq user=nobody argv={script} ${{sender}} ${{recipient}}\n')
        postfix = mta.Postfix(os.path.join(root, 'postfix'), plain, sink.port,
                              main_extra='altermime_destination_recipient_limit = 1\n',
                              master_extra=extra)
        postfix.start()
        for p in (milter, alter, reinject):
            mta.wait_for_port(p)

        data = message()
        configs = [('postfix alone', plain), ('postfix + zoza milter', milter),
                   ('postfix + altermime filter', alter)]
        for _, port in configs:  # warm up: processes started, caches loaded
            run(port, sink, CLIENTS, data)
        load_before = os.getloadavg()
        results = {name: ([], []) for name, _ in configs}
        milter_cpu = 0.0
        for _ in range(a.rounds):
            for name, port in configs:
                cpu = cpu_seconds(procs[0].pid)
                rate, lat = run(port, sink, a.messages, data)
                if port == milter:
                    milter_cpu += cpu_seconds(procs[0].pid) - cpu
                results[name][0].append(rate)
                results[name][1].extend(lat)
        load_after = os.getloadavg()

        # Each configuration did what it should to every one of its messages (the clients send
        # many messages per SMTP session): signed by the milter, disclaimer by alterMIME.
        seen = {'signature': 0, 'disclaimer': 0}
        for name in os.listdir(sink.folder):
            if name.endswith('.eml'):
                with open(os.path.join(sink.folder, name), 'rb') as f:
                    m = f.read()
                seen['signature'] += b'X-VXeSigProcessed: Y' in m and b'Zodi Signature' in m
                seen['disclaimer'] += b'X-Disclaimer: altermime' in m and b'confidential' in m
        each = CLIENTS + a.rounds * a.messages

        print(f'milter on {"a Unix socket" if a.unix else "loopback TCP"}; '
              f'{a.rounds} rounds x {a.messages} messages of {len(data)} bytes, {CLIENTS} clients, '
              f'{os.cpu_count()} CPUs; load average before {load_before[0]:.2f}, after '
              f'{load_after[0]:.2f} (1 min)')
        print(f'{"configuration":30} {"msg/s (rounds)":>22} {"SMTP ms median":>15} {"p99":>8}')
        med = {}
        for name, _ in configs:
            rates, lat = results[name]
            med[name] = (statistics.median(lat), pct(lat, 99))
            print(f'{name:30} {" ".join(f"{r:6.1f}" for r in rates):>22} '
                  f'{med[name][0]:15.1f} {med[name][1]:8.1f}')
        base, mil = med['postfix alone'], med['postfix + zoza milter']
        print(f'zoza milter added latency per message: median {mil[0] - base[0]:.1f} ms, '
              f'p99 {mil[1] - base[1]:.1f} ms; the daemon\'s CPU time per message '
              f'{milter_cpu * 1000 / (a.rounds * a.messages):.1f} ms')
        print(f'checked: {seen["signature"]} of {each} signed by the milter, '
              f'{seen["disclaimer"]} of {each} with the disclaimer of alterMIME')
        if seen['signature'] != each or seen['disclaimer'] != each:
            sys.exit('a configuration did not change every message as it should')
    finally:
        if postfix is not None:
            postfix.stop()
        for p in procs:
            p.terminate()
            p.wait()
        if sink is not None:
            sink.stop()
        if a.keep:
            print(f'kept {root}')
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
