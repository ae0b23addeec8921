"""A private Postfix on loopback, a sink that keeps what it receives, and SMTP clients.

Used by the end-to-end test and the benchmark. Everything lives in one temporary folder: the
Postfix configuration, queue and data directories, its log and the sink's files. Nothing of the
system's own Postfix (/etc/postfix, its queue, its ports) is touched: the instance is started and
stopped with `postfix -c OUR_CONFIG`, and its daemons are found under the packaged daemon
directory. Postfix's master runs as root and drops to the postfix user for its services, so this
needs root; can_run_postfix() says why not otherwise.
"""
import os
import shutil
import socket
import socketserver
import subprocess
import threading
import time

POSTFIX = shutil.which('postfix') or '/usr/sbin/postfix'
DAEMON_DIR = '/usr/lib/postfix/sbin'


def can_run_postfix():
    """None when a private Postfix can run here, else why not."""
    if not os.path.exists(POSTFIX) or not os.path.exists(os.path.join(DAEMON_DIR, 'master')):
        return 'Postfix is not installed (scripts/bootstrap installs it)'
    if os.geteuid() != 0:
        return 'a private Postfix instance needs root (its master drops to the postfix user)'
    try:
        import pwd, grp
        pwd.getpwnam('postfix')
        grp.getgrnam('postdrop')
    except KeyError:
        return 'the postfix user or the postdrop group is missing'
    return None


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=20, proc=None):
    end = time.time() + seconds
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f'the process serving port {port} ended with {proc.returncode}')
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f'nothing listens on 127.0.0.1:{port} after {seconds} s')


class Sink:
    """An SMTP server that writes every message it receives, as received, to DIR/NNNNN.eml
    (envelope in DIR/NNNNN.env). It announces 8BITMIME and SMTPUTF8 so that Postfix hands the
    messages over unconverted."""

    def __init__(self, folder, keep=True):
        self.folder = folder
        self.keep = keep
        self.count = 0  # messages received and written
        self.taken = 0  # messages being received
        self.lock = threading.Lock()
        self.received = threading.Condition(self.lock)
        os.makedirs(folder, exist_ok=True)
        sink = self

        class Handler(socketserver.StreamRequestHandler):
            def reply(self, text):
                self.wfile.write(text.encode() + b'\r\n')
                self.wfile.flush()

            def handle(self):
                self.reply('220 sink')
                sender, rcpts = '', []
                while True:
                    line = self.rfile.readline()
                    if not line:
                        return
                    cmd = line.decode('latin-1').strip()
                    verb = cmd[:4].upper()
                    if verb == 'EHLO':
                        self.wfile.write(b'250-sink\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 PIPELINING\r\n')
                        self.wfile.flush()
                    elif verb == 'MAIL':
                        sender, rcpts = cmd[10:], []
                        self.reply('250 ok')
                    elif verb == 'RCPT':
                        rcpts.append(cmd[8:])
                        self.reply('250 ok')
                    elif verb == 'DATA':
                        self.reply('354 go on')
                        data = bytearray()
                        while True:
                            l = self.rfile.readline()
                            if not l or l == b'.\r\n':
                                break
                            data += l[1:] if l.startswith(b'.') else l
                        sink.store(sender, rcpts, bytes(data))
                        self.reply('250 kept')
                    elif verb == 'QUIT':
                        self.reply('221 bye')
                        return
                    else:  # HELO, RSET, NOOP
                        self.reply('250 ok')

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def store(self, sender, rcpts, data):
        with self.lock:
            self.taken += 1
            n = self.taken
        if self.keep:
            base = os.path.join(self.folder, f'{n:05d}')
            with open(base + '.env', 'w') as f:
                f.write(sender + '\n' + '\n'.join(rcpts) + '\n')
            with open(base + '.eml', 'wb') as f:
                f.write(data)
        with self.lock:  # counted once its files are whole
            self.count += 1
            self.received.notify_all()

    def wait_for(self, count, seconds):
        end = time.time() + seconds
        with self.lock:
            while self.count < count and time.time() < end:
                self.received.wait(timeout=0.2)
            return self.count

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


MASTER_CF = """\
{smtpd} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


class Postfix:
    """A Postfix instance of its own in `root`: smtpd on 127.0.0.1:smtpd_port, every message
    relayed to 127.0.0.1:relay_port. `milter` is a Postfix milter address for smtpd_milters;
    `main_extra` and `master_extra` are appended to main.cf and master.cf. The folders above
    `root` must let the postfix user through."""

    def __init__(self, root, smtpd_port, relay_port, milter=None, main_extra='', master_extra=''):
        self.root = root
        self.config = os.path.join(root, 'etc')
        self.port = smtpd_port
        os.makedirs(self.config, exist_ok=True)
        # Postfix makes what is inside its queue folder (owned by the postfix user) but not the
        # folder itself; the postfix user walks down to it.
        os.makedirs(os.path.join(root, 'queue'), exist_ok=True)
        os.chmod(root, 0o755)
        main = f"""\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
meta_directory = /etc/postfix
command_directory = /usr/sbin
daemon_directory = {DAEMON_DIR}
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = {root}/maillog
maillog_file_prefixes = {root}
myhostname = zoza-test.localdomain
mydestination =
local_transport = error:no local delivery here
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
relayhost = [127.0.0.1]:{relay_port}
# What the test compares stays as sent: no header rewriting for loopback clients, no fields
# dropped (Return-Path, Bcc), no MIME conversion and no line breaking on the way out.
local_header_rewrite_clients =
message_drop_headers =
header_size_limit = 4194304
disable_mime_output_conversion = yes
smtp_line_length_limit = 0
smtp_tls_security_level = none
smtpd_tls_security_level = none
notify_classes =
biff = no
in_flow_delay = 0
smtpd_client_connection_count_limit = 0
smtpd_client_message_rate_limit = 0
default_destination_concurrency_limit = 20
milter_default_action = tempfail
smtpd_milters = {milter or ''}
"""
        with open(os.path.join(self.config, 'main.cf'), 'w') as f:
            f.write(main + main_extra)
        with open(os.path.join(self.config, 'master.cf'), 'w') as f:
            f.write(MASTER_CF.format(smtpd=f'127.0.0.1:{smtpd_port}') + master_extra)
        self.started = False

    def _postfix(self, *args):
        return subprocess.run([POSTFIX, '-c', self.config, *args], capture_output=True, text=True)

    def start(self):
        r = self._postfix('start')
        if r.returncode != 0:
            raise RuntimeError(f'postfix start: {r.stdout}{r.stderr}{self.log()}')
        self.started = True
        wait_for_port(self.port)

    def stop(self):
        if not self.started:
            return
        self.started = False
        self._postfix('stop')
        # `stop` returns before the master is gone: wait for its pid file's process to end.
        pid_file = os.path.join(self.root, 'queue', 'pid', 'master.pid')
        try:
            with open(pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        end = time.time() + 10
        while time.time() < end:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        os.kill(pid, 9)

    def log(self):
        try:
            with open(os.path.join(self.root, 'maillog'), errors='replace') as f:
                return f.read()
        except OSError:
            return ''


def crlf(data):
    """The message with every line end as CRLF, as it travels over SMTP."""
    return data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')


def send(port, sender, recipients, data, timeout=60):
    """Sends one message; returns (code, text) of the server's answer to its end of data."""
    import smtplib
    with smtplib.SMTP('127.0.0.1', port, timeout=timeout) as s:
        s.ehlo('client.test')
        code, text = s.mail(sender)
        if code != 250:
            return code, text
        for r in recipients:
            s.rcpt(r)
        try:
            code, text = s.data(data)
        except smtplib.SMTPDataError as e:
            return e.smtp_code, e.smtp_error
        return code, text


def write_data_dir(zoza, folder, signature='Zodi Signature Grüße'):
    """A server data directory from the sample organisation whose DEFAULT configuration inserts
    sig.html / sig.txt (with the user's name and `signature`). Returns the data directory."""
    zoza = os.path.abspath(zoza)  # it runs in `folder`
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'cfg.yaml'), 'w') as f:
        f.write('version: 1\nconfigurations:\n  - ConfigName: DEFAULT\n    SignatureName: Test\n'
                '    SignatureType: Default\n    SortNumber: 1\n    ConfigurationType: "1"\n'
                '    HasRelated: "Y"\n    UseEmailCharset: "Y"\n    SignatureCharset: UTF-8\n'
                '    SignatureEncoding: quoted-printable\n    EmailSigMimeCopy: sig.html\n'
                '    EmailSigMimeText: sig.html\n    EmailSigMimePlain: sig.txt\n')
    with open(os.path.join(folder, 'sig.html'), 'w') as f:
        f.write(f'<p>-- <br>(!username!)<br>{signature}</p>\n')
    with open(os.path.join(folder, 'sig.txt'), 'w') as f:
        f.write(f'-- \n(!username!)\n{signature}\n')
    data = os.path.join(folder, 'data')
    for args in (['init', '--sample', data], ['-d', data, 'config', 'import', '--prune', 'cfg.yaml']):
        r = subprocess.run([zoza, *args], cwd=folder, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f'zoza {" ".join(args)}: {r.stdout}{r.stderr}')
        if args[0] == 'init':
            # A shared-memory partition of its own, apart from other tests running at once.
            with open(os.path.join(data, 'notes.ini'), 'a') as f:
                f.write(f'PartitionNumber=zm{os.getpid()}\n')
    return data
