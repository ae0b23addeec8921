#!/usr/bin/env python3
"""End to end with a real Postfix on loopback, its own instance in a temporary folder.

- `zoza milter` (the real extension loaded as the router task): the sample organisation's
  messages and every corpus message, sent by eight clients at once, come out of Postfix exactly as
  `zoza sign` writes them (apart from Postfix's own Received field): signed where they should be
  (check-signed), byte for byte where the extension leaves them, no new MIME defect; a message
  stamped by another server is passed on without signing; SIGHUP makes the extension rebuild its
  signature cache.
- A test daemon on the same milter code with a signer the test steers (testdata/milter_testd.cc):
  changed, deleted, inserted and added fields and a new body reach the delivered message exactly;
  a failed signing lets the message go on unchanged (accept) or makes Postfix keep it (tempfail);
  SIGHUP reloads without stopping; SIGTERM finishes the message being signed, and mail after the
  stop stays with Postfix.

Exit 77 (CTest: skipped) with the reason when Postfix cannot run here or the corpus is absent;
with CI=true that is a failure instead.

postfix_e2e_test.py --zoza ZOZA --testd TESTD --shared SHARED_DIR --samples SAMPLES_DIR
"""
import argparse
import concurrent.futures
import email
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from email import policy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'testdata'))
import mta  # noqa: E402

SIGNATURE = 'Zodi Signature Grüße'
ARGS = None
W = None  # the world the tests share, made once


def read(path, mode='rb'):
    with open(path, mode) as f:
        return f.read()


def skip(reason):
    if os.environ.get('CI', '').lower() in ('true', '1'):  # as the C++ tests read it
        print(f'FAIL: {reason} (CI=true: this test must run)')
        sys.exit(1)
    print(f'SKIPPED: {reason}')
    sys.exit(77)


def without_received(data):
    """The message without its first field when that is Postfix's own Received field."""
    m = re.match(rb'Received: [^\r\n]*\r\n(?:[ \t][^\r\n]*\r\n)*', data)
    if not m or b'(Postfix)' not in m.group(0):
        return data
    return data[m.end():]


def body_of(data):
    at = data.find(b'\r\n\r\n')
    return data[at + 4:] if at >= 0 else b''


def queue_id(answer):
    m = re.search(rb'queued as ([0-9A-F]+)', answer)
    return m.group(1).decode() if m else None


def delivered_by_queue_id(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.eml'):
            continue
        data = read(os.path.join(folder, name))
        m = re.search(rb'with E?SMTP id ([0-9A-F]+)', data[:2000])
        if m:
            out[m.group(1).decode()] = data
    return out


def defects(data):
    msg = email.message_from_bytes(data, policy=policy.compat32)
    return sorted({type(d).__name__ for part in msg.walk() for d in part.defects})


class World:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix='zoza-milter-e2e-')
        os.chmod(self.root, 0o755)  # the postfix user walks through it to its queue
        self.procs = []
        self.postfix = None
        self.sink = mta.Sink(os.path.join(self.root, 'sink'))
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        self.data = mta.write_data_dir(ARGS.zoza, os.path.join(self.root, 'z'), SIGNATURE)
        self.testd_out = os.path.join(self.root, 'testd-out')
        os.makedirs(self.testd_out)
        self.milter_port = mta.free_port()
        self.milter, self.milter_log = self.start_daemon(
            'zoza', [ARGS.zoza, '-d', self.data, 'milter', '--socket',
                     f'inet:{self.milter_port}@127.0.0.1'], self.milter_port)
        self.testd_port = mta.free_port()
        self.testd, self.testd_log = self.start_daemon(
            'testd', [ARGS.testd, f'inet:{self.testd_port}@127.0.0.1', 'accept', '--out',
                      self.testd_out], self.testd_port)
        self.tempfail_port = mta.free_port()
        self.tempfail, self.tempfail_log = self.start_daemon(
            'testd-tempfail', [ARGS.testd, f'inet:{self.tempfail_port}@127.0.0.1', 'tempfail'],
            self.tempfail_port)
        self.smtp = mta.free_port()
        self.smtp_testd = mta.free_port()
        self.smtp_tempfail = mta.free_port()
        extra = ''
        for port, milter in ((self.smtp_testd, self.testd_port),
                             (self.smtp_tempfail, self.tempfail_port)):
            extra += (f'127.0.0.1:{port} inet n - n - - smtpd\n'
                      f'  -o smtpd_milters=inet:127.0.0.1:{milter}\n')

        self.postfix = mta.Postfix(os.path.join(self.root, 'postfix'), self.smtp, self.sink.port,
                                   milter=f'inet:127.0.0.1:{self.milter_port}', master_extra=extra)
        self.postfix.start()
        for p in (self.smtp_testd, self.smtp_tempfail):
            mta.wait_for_port(p)

    def start_daemon(self, name, argv, port):
        log = os.path.join(self.root, name + '.log')
        proc = subprocess.Popen(argv, stdout=open(log, 'wb'), stderr=subprocess.STDOUT)
        self.procs.append(proc)
        mta.wait_for_port(port, proc=proc)
        return proc, log

    def close(self):
        """Stops everything; returns what went wrong in stopping `zoza milter`."""
        if self.postfix is not None:
            self.postfix.stop()
        problem = None
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    problem = f'{p.args[0]} did not stop on SIGTERM within 30 s'
            if p is getattr(self, 'milter', None) and p.returncode != 0 and problem is None:
                # A graceful stop unloads the extension after the last message: a fault there
                # (or one the sanitizers find at exit) shows in the exit code.
                problem = (f'zoza milter exited with {p.returncode} on SIGTERM\n' +
                           read(self.milter_log)[-3000:].decode(errors='replace'))
        self.sink.stop()
        if os.environ.get('ZOZA_KEEP_E2E'):
            print(f'kept {self.root}')
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        return problem

    def diagnostics(self):
        out = ''
        for log in (self.milter_log, self.testd_log, self.tempfail_log):
            out += f'--- {log}\n' + read(log)[-3000:].decode(errors='replace')
        return out + '--- postfix\n' + self.postfix.log()[-3000:]

    def send_all(self, port, jobs):
        """jobs: (key, sender, recipients, data); eight clients at once. Returns key -> answer."""
        def one(job):
            key, sender, rcpts, data = job
            return key, mta.send(port, sender, rcpts, data)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            return dict(pool.map(one, jobs))


def envelope_of(data):
    msg = email.message_from_bytes(data, policy=policy.compat32)
    sender = email.utils.parseaddr(msg.get('From', ''))[1]
    rcpts = [a for _, a in email.utils.getaddresses(msg.get_all('To', []) + msg.get_all('Cc', []))]
    return sender, rcpts


# Corpus messages whose signed form check-signed cannot judge as it stands (the sign test of
# `zoza` checks them its own way); here they are held to the `zoza sign` output like all others.
NOT_FOR_CHECK_SIGNED = {
    'forward-zimbra-mixed-alt-message-rfc822-attached.eml',  # the attached message stays unsigned
    'pgp-mime-signed-mailing-list-announce-qp.eml',  # the PGP-signed part inside stays unsigned
    'cte-8bit-utf8-body-declared-us-ascii.eml',  # relabelled from us-ascii to utf-8
}


class ThroughZozaMilter(unittest.TestCase):
    def deliver_all(self, port, jobs):
        """Sends the jobs eight at a time; returns name -> the delivered message without
        Postfix's Received field."""
        before = W.sink.count
        answers = W.send_all(port, jobs)
        for name, (code, text) in answers.items():
            self.assertEqual(code, 250, f'{name}: {text}\n{W.diagnostics()}')
        got = W.sink.wait_for(before + len(jobs), 60)
        self.assertEqual(got - before, len(jobs), W.diagnostics())
        delivered = delivered_by_queue_id(W.sink.folder)
        return {name: without_received(delivered[queue_id(text)])
                for name, (code, text) in answers.items()}

    def test_every_message_comes_out_as_zoza_sign_writes_it(self):
        corpus = os.path.join(ARGS.shared, 'corpus')
        inputs = []  # (name, path, sender, recipients)
        for name in sorted(os.listdir(ARGS.samples)):
            if name.endswith('.eml'):
                path = os.path.join(ARGS.samples, name)
                sender, rcpts = envelope_of(read(path))
                inputs.append(('sample-' + name, path, sender, rcpts))
        for name in sorted(os.listdir(corpus)):
            if name.endswith('.eml'):
                inputs.append((name, os.path.join(corpus, name), 'jane.doe@acme.example',
                               ['pat@customer.example']))
        self.assertEqual(len(inputs), 8 + 75)

        # What the MTA hands the filter: each message as Postfix delivers it through a filter that
        # changes nothing (Postfix turns a leading mbox "From " line into a field, ends the last
        # line, drops lone CRs, cuts a field of some 60 KB when a filter is on, ...). And what
        # `zoza sign` makes of that with the same envelope: one run per envelope.
        sent_dir = os.path.join(W.root, 'sent')
        base_dir = os.path.join(W.root, 'base')
        ref_dir = os.path.join(W.root, 'ref')
        for d in (sent_dir, base_dir, ref_dir):
            os.makedirs(d)
        by_envelope = {}
        for name, path, sender, rcpts in inputs:
            with open(os.path.join(sent_dir, name), 'wb') as f:
                f.write(mta.crlf(read(path)))
            by_envelope.setdefault((sender, tuple(rcpts)), []).append(name)
        jobs = [(name, sender, rcpts, read(os.path.join(sent_dir, name)))
                for name, _, sender, rcpts in inputs]
        answers = self.deliver_all(W.smtp_tempfail, jobs)  # no X-Test field: passed as it is
        for name, data in answers.items():
            with open(os.path.join(base_dir, name), 'wb') as f:
                f.write(data)
        for k, ((sender, rcpts), names) in enumerate(by_envelope.items()):
            out = os.path.join(ref_dir, str(k))
            os.makedirs(out)  # a folder even for one message
            argv = [ARGS.zoza, '-d', W.data, 'sign', '--task', 'router', '--remove', '--from',
                    sender]
            for r in rcpts:
                argv += ['--to', r]
            argv += ['-o', out] + [os.path.join(base_dir, n) for n in names]
            r = subprocess.run(argv, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors='replace'))
            for n in names:
                os.rename(os.path.join(out, n), os.path.join(ref_dir, n))

        started = time.time()
        delivered = self.deliver_all(W.smtp, jobs)
        print(f'{len(jobs)} messages through Postfix and zoza milter in '
              f'{time.time() - started:.1f} s', file=sys.stderr)

        signed = unchanged = 0
        for name, path, _, _ in inputs:
            with self.subTest(message=name):
                out = delivered[name]
                sent = read(os.path.join(base_dir, name))
                ref = read(os.path.join(ref_dir, name))
                if not re.search(rb'(?mi)^Date:', sent):
                    # A message without a date gets the time it was stored: two runs, two times.
                    out, ref = (re.sub(rb'(?m)^Date: [^\r\n]*\r\n', b'', x) for x in (out, ref))
                self.assertEqual(out, ref, 'not what zoza sign writes')
                self.assertEqual(defects(out), defects(sent), 'new MIME defects')
                if body_of(ref) == body_of(sent):
                    unchanged += 1  # at most stamped
                    continue
                signed += 1
                if name in NOT_FOR_CHECK_SIGNED:
                    continue
                got_file = os.path.join(W.root, 'check-' + name)
                with open(got_file, 'wb') as f:
                    f.write(out)
                r = subprocess.run(['python3', os.path.join(ARGS.shared, 'tools', 'check-signed'),
                                    os.path.join(base_dir, name), got_file, '--expect', SIGNATURE],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertGreater(signed, 60)
        self.assertGreater(unchanged, 5)
        # The message stamped by another server never reached the extension, and passed as sent.
        self.assertIn('already signed; passed on as it is', read(W.milter_log, 'r'))
        name = 'sample-06-processed-elsewhere.eml'
        self.assertEqual(delivered[name], read(os.path.join(base_dir, name)))

    def test_sighup_makes_the_extension_reload_its_cache(self):
        sample = mta.crlf(read(os.path.join(ARGS.samples, '01-new-message-html.eml')))

        def send_signed():
            code, text = mta.send(W.smtp, 'jane.doe@acme.example', ['pat@customer.example'],
                                  sample)
            self.assertEqual(code, 250, text)
            qid = queue_id(text)
            for _ in range(200):
                d = delivered_by_queue_id(W.sink.folder)
                if qid in d:
                    self.assertIn(b'X-VXeSigProcessed: Y', d[qid])
                    return
                time.sleep(0.05)
            self.fail('not delivered\n' + W.diagnostics())

        def loads():  # the extension says so each time it builds its signature cache
            return read(W.milter_log).count(b'RefreshCache-Cache Loaded')

        send_signed()
        send_signed()
        before = loads()  # the cache stays as it is from one message to the next
        W.milter.send_signal(signal.SIGHUP)
        deadline = time.time() + 10
        while b'SIGHUP: reloading' not in read(W.milter_log) and time.time() < deadline:
            time.sleep(0.05)
        send_signed()
        self.assertEqual(loads(), before + 1, W.diagnostics())
        self.assertIsNone(W.milter.poll())


EDIT_MESSAGE = (b'From: Jane <jane.doe@acme.example>\r\n'
                b'X-Keep: one\r\nX-Remove: a\r\nX-Keep: two,\r\n\tfolded\r\nSubject: edits\r\n'
                b'x-remove: b\r\nX-Keep: three\r\nX-Test: edit\r\nX-Test-Name: NAME\r\n'
                b'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n.dot line\r\n')


class ThroughTheDaemon(unittest.TestCase):
    def deliver(self, port, data, sender='jane.doe@acme.example', rcpts=('pat@customer.example',)):
        code, text = mta.send(port, sender, list(rcpts), data)
        if code != 250:
            return code, text, None
        qid = queue_id(text)
        for _ in range(200):
            d = delivered_by_queue_id(W.sink.folder)
            if qid in d:
                return code, text, without_received(d[qid])
            time.sleep(0.05)
        self.fail(f'{qid} not delivered\n{W.diagnostics()}')

    def test_1_every_kind_of_edit_reaches_the_delivered_message(self):
        data = EDIT_MESSAGE.replace(b'NAME', b'edit1')
        code, text, out = self.deliver(W.smtp_testd, data, rcpts=('a@x.example', 'b@y.example'))
        self.assertEqual(code, 250, text)
        written = read(os.path.join(W.testd_out, 'edit1.eml'))
        # What the signer wrote, apart from Postfix's Received field above it.
        self.assertEqual(out, without_received(written))
        self.assertIn(b'X-Keep: changed\r\nSubject', out)
        self.assertNotIn(b'X-REMOVE', out.upper())
        self.assertIn(b'MIME-Version: 1.0\r\nContent-Type', out)
        self.assertIn(b'X-Envelope: jane.doe@acme.example -> a@x.example b@y.example', out)
        self.assertTrue(out.endswith(b'Hello\r\n.dot line\r\n-- signed\r\n'))

    def test_2_a_message_the_signer_leaves_alone_is_not_touched(self):
        data = b'From: j@acme.example\r\nSubject: alone\r\nX-Odd:no space\r\n\r\nBody\r\n'
        code, text, out = self.deliver(W.smtp_testd, data)
        self.assertEqual((code, out), (250, data))

    def test_3_failed_signing_accept_or_tempfail(self):
        data = EDIT_MESSAGE.replace(b'X-Test: edit', b'X-Test: fail').replace(b'NAME', b'f')
        code, text, out = self.deliver(W.smtp_testd, data)
        self.assertEqual((code, out), (250, data))
        self.assertIn('signing failed', read(W.testd_log, 'r'))
        before = W.sink.count
        code, text, out = self.deliver(W.smtp_tempfail, data)
        self.assertTrue(400 <= code < 500, (code, text))
        self.assertIn('the MTA keeps the message for later', read(W.tempfail_log, 'r'))
        time.sleep(0.5)
        self.assertEqual(W.sink.count, before)

    def test_4_sighup_reloads_and_the_daemon_goes_on(self):
        W.testd.send_signal(signal.SIGHUP)
        time.sleep(0.2)
        W.testd.send_signal(signal.SIGHUP)
        deadline = time.time() + 10
        while read(W.testd_log, 'r').count('SIGHUP') < 2 and time.time() < deadline:
            time.sleep(0.05)
        code, text, out = self.deliver(W.smtp_testd, EDIT_MESSAGE.replace(b'NAME', b'hup'))
        self.assertEqual(code, 250, text)
        self.assertIn(b'X-Reloads: 2\r\n', out)
        self.assertIsNone(W.testd.poll())

    def test_5_sigterm_finishes_the_message_being_signed(self):
        result = {}
        slow = EDIT_MESSAGE.replace(b'X-Test: edit', b'X-Test: slow').replace(b'NAME', b'slow')
        t = threading.Thread(target=lambda: result.update(r=self.deliver(W.smtp_testd, slow)))
        t.start()
        # The signer holds the message two seconds; the stop comes while it does.
        time.sleep(1.0)
        W.testd.send_signal(signal.SIGTERM)
        t.join(30)
        code, text, out = result['r']
        self.assertEqual(code, 250, text)
        self.assertIn(b'-- signed', out)
        self.assertEqual(W.testd.wait(timeout=30), 0)
        self.assertIn('stopped', read(W.testd_log, 'r'))
        # The daemon is gone: Postfix keeps new mail rather than pass it on unsigned.
        code, text, out = self.deliver(W.smtp_testd, EDIT_MESSAGE.replace(b'NAME', b'after'))
        self.assertTrue(400 <= code < 500, (code, text))


def main():
    global ARGS, W
    p = argparse.ArgumentParser()
    p.add_argument('--zoza', required=True)
    p.add_argument('--testd', required=True)
    p.add_argument('--shared', required=True)
    p.add_argument('--samples', required=True)
    ARGS, rest = p.parse_known_args()
    for name in ('zoza', 'testd', 'shared', 'samples'):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    reason = mta.can_run_postfix()
    if reason:
        skip(reason)
    if not os.path.isdir(os.path.join(ARGS.shared, 'corpus')):
        skip(f'the shared corpus is absent ({ARGS.shared}/corpus)')
    W = World()
    try:
        prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        problem = W.close()
    if problem:
        print(f'FAIL: {problem}')
    sys.exit(0 if prog.result.wasSuccessful() and not problem else 1)


if __name__ == '__main__':
    main()
