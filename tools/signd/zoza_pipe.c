/* zoza-pipe: signs one message through a running `zoza serve`, for mail pipes that start a
 * program per message (an MTA's content filter, a delivery script).
 *
 *   zoza-pipe [-s SOCKET] [-f SENDER] [-t RECIPIENT]... [-e accept|tempfail] [-w SECONDS]
 *             [--] [RECIPIENT...]
 *
 * The message is read from standard input; the signed message is written to standard output, as
 * `zoza sign --task router --remove` would write it. -s names the server's socket (default:
 * $ZOZA_SOCKET, else /run/zoza/sign.sock); -f and -t (or the words after the options) give the
 * envelope, as `zoza sign --from/--to` do. -w bounds each wait for the server (default 300 s).
 *
 * When the message cannot be signed (no server, a refusal, a timeout), -e says what happens:
 *   accept   (default) the message is written out unchanged, a line on standard error, exit 0:
 *            mail flows unsigned rather than stopping;
 *   tempfail nothing is written, exit 75 (EX_TEMPFAIL): the MTA keeps the message and retries.
 * Exit 64 for a usage error, 74 when standard input or output fails (the MTA keeps the message).
 *
 * Written in C and linked statically on purpose: the program's own start-up is the cost a pipe
 * pays per message, and it must stay well below that of the work it hands over. The protocol is
 * described in signd.h. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#define EXIT_USAGE 64
#define EXIT_IOERR 74
#define EXIT_TEMPFAIL 75
/* The same limits as the server's (signd.h). */
#define MAX_MESSAGE_BYTES (256u * 1024 * 1024)
#define MAX_ADDRESS 1000
#define MAX_ANSWER_LINE 4096

struct buffer {
  char *data;
  size_t size, cap;
};

static int reserve(struct buffer *b, size_t more) {
  if (b->size + more <= b->cap) return 1;
  size_t cap = b->cap ? b->cap : 65536;
  while (cap < b->size + more) cap *= 2;
  char *p = realloc(b->data, cap);
  if (!p) return 0;
  b->data = p;
  b->cap = cap;
  return 1;
}

static int append(struct buffer *b, const char *s, size_t n) {
  if (!reserve(b, n)) return 0;
  memcpy(b->data + b->size, s, n);
  b->size += n;
  return 1;
}

static int write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = fd == STDOUT_FILENO ? write(fd, p, n) : send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

/* Reads standard input into *in, up to the limit: 1 whole, 0 too large (what was read is kept),
 * -1 a read error. */
static int read_input(struct buffer *in) {
  for (;;) {
    if (in->size > MAX_MESSAGE_BYTES) return 0;
    if (!reserve(in, 65536)) return -1;
    ssize_t n = read(STDIN_FILENO, in->data + in->size, in->cap - in->size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 1;
    in->size += (size_t)n;
  }
}

static int clean_address(const char *a) {
  size_t n = strlen(a);
  return n > 0 && n <= MAX_ADDRESS && strpbrk(a, "\r\n") == NULL;
}

/* Connects, sends the request, reads the answer. Returns 1 with the signed message in *out, or 0
 * with the reason in why. */
static int sign(const char *socket_path, int wait_seconds, const char *sender, char **rcpt,
                int nrcpt, const struct buffer *in, struct buffer *out, char *why, size_t whylen) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(socket_path) >= sizeof addr.sun_path) {
    snprintf(why, whylen, "the socket path is too long");
    return 0;
  }
  strcpy(addr.sun_path, socket_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
    snprintf(why, whylen, "cannot reach the server at %s: %s", socket_path, strerror(errno));
    if (fd >= 0) close(fd);
    return 0;
  }
  struct timeval tv = {wait_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  struct buffer head = {0};
  char line[64];
  int ok = append(&head, "ZOZA-SIGN/1\n", 12);
  if (sender && *sender) {
    ok = ok && append(&head, "from ", 5) && append(&head, sender, strlen(sender)) &&
         append(&head, "\n", 1);
  }
  for (int i = 0; i < nrcpt; ++i)
    ok = ok && append(&head, "to ", 3) && append(&head, rcpt[i], strlen(rcpt[i])) &&
         append(&head, "\n", 1);
  snprintf(line, sizeof line, "size %zu\n\n", in->size);
  ok = ok && append(&head, line, strlen(line));
  if (!ok) {
    snprintf(why, whylen, "out of memory");
    free(head.data);
    close(fd);
    return 0;
  }
  /* A server that refuses the request stops reading; its answer is still read below. */
  if (write_all(fd, head.data, head.size)) write_all(fd, in->data, in->size);
  free(head.data);
  shutdown(fd, SHUT_WR);

  /* The answer line, then the message it announces. */
  size_t line_end = 0;
  for (;;) {
    char *nl = out->size ? memchr(out->data, '\n', out->size) : NULL;
    if (nl) {
      line_end = (size_t)(nl - out->data);
      break;
    }
    if (out->size > MAX_ANSWER_LINE || !reserve(out, 65536)) {
      snprintf(why, whylen, "the server's answer is not readable");
      close(fd);
      return 0;
    }
    ssize_t n = recv(fd, out->data + out->size, out->cap - out->size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      snprintf(why, whylen, "the server gave no answer (%s)",
               n == 0 ? "connection closed" : strerror(errno));
      close(fd);
      return 0;
    }
    out->size += (size_t)n;
  }
  out->data[line_end] = '\0';
  const char *ans = out->data;
  if (strncmp(ans, "ZOZA-SIGN/1 FAIL ", 17) == 0) {
    snprintf(why, whylen, "the server did not sign it: %s", ans + 17);
    close(fd);
    return 0;
  }
  char *end = NULL;
  errno = 0;
  unsigned long long want =
      strncmp(ans, "ZOZA-SIGN/1 OK ", 15) == 0 ? strtoull(ans + 15, &end, 10) : 0;
  if (end == NULL || *end != '\0' || errno != 0 || want > MAX_MESSAGE_BYTES * 2ull) {
    snprintf(why, whylen, "the server's answer is not readable");
    close(fd);
    return 0;
  }
  size_t have = out->size - line_end - 1;
  memmove(out->data, out->data + line_end + 1, have);
  out->size = have;
  while (out->size < want) {
    if (!reserve(out, (size_t)want - out->size)) {
      snprintf(why, whylen, "out of memory");
      close(fd);
      return 0;
    }
    ssize_t n = recv(fd, out->data + out->size, (size_t)want - out->size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      snprintf(why, whylen, "the server's answer ended early");
      close(fd);
      return 0;
    }
    out->size += (size_t)n;
  }
  close(fd);
  if (out->size != want) {
    snprintf(why, whylen, "the server's answer is longer than announced");
    return 0;
  }
  return 1;
}

/* Reads the message, has it signed and writes the result (or applies the error rule); the exit
 * code. */
static int run(const char *socket_path, int wait_seconds, int tempfail, const char *sender,
               char **rcpt, int nrcpt, struct buffer *in, struct buffer *out) {
  const int whole = read_input(in);
  if (whole < 0) {
    fprintf(stderr, "zoza-pipe: cannot read the message: %s\n", strerror(errno));
    return EXIT_IOERR;
  }
  char why[512] = "the message is larger than a stored message may be";
  if (whole == 1 &&
      sign(socket_path, wait_seconds, sender, rcpt, nrcpt, in, out, why, sizeof why)) {
    return write_all(STDOUT_FILENO, out->data, out->size) ? 0 : EXIT_IOERR;
  }
  if (tempfail) {
    fprintf(stderr, "zoza-pipe: %s; the message is kept for later\n", why);
    return EXIT_TEMPFAIL;
  }
  fprintf(stderr, "zoza-pipe: %s; the message goes on unsigned\n", why);
  if (!write_all(STDOUT_FILENO, in->data, in->size)) return EXIT_IOERR;
  if (whole == 0) {
    /* Too large to sign: the rest goes through as it comes. */
    char chunk[65536];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return EXIT_IOERR;
      if (n == 0) break;
      if (!write_all(STDOUT_FILENO, chunk, (size_t)n)) return EXIT_IOERR;
    }
  }
  return 0;
}

static void usage(void) {
  fputs("usage: zoza-pipe [-s SOCKET] [-f SENDER] [-t RECIPIENT]... [-e accept|tempfail] "
        "[-w SECONDS] [--] [RECIPIENT...]\n",
        stderr);
}

int main(int argc, char **argv) {
  const char *socket_path = getenv("ZOZA_SOCKET");
  if (!socket_path || !*socket_path) socket_path = "/run/zoza/sign.sock";
  const char *sender = NULL;
  int tempfail = 0, wait_seconds = 300;
  char **rcpt = calloc((size_t)argc + 1, sizeof *rcpt);
  int nrcpt = 0, i = 1;
  if (!rcpt) return EXIT_TEMPFAIL;
  for (; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    if (a[0] != '-' || a[1] == '\0') break;
    if (strchr("sftew", a[1]) == NULL || a[2] != '\0') {
      usage();
      free(rcpt);
      return EXIT_USAGE;
    }
    if (i + 1 >= argc) {
      usage();
      free(rcpt);
      return EXIT_USAGE;
    }
    const char *v = argv[++i];
    switch (a[1]) {
      case 's':
        socket_path = v;
        break;
      case 'f':
        sender = v;
        break;
      case 't':
        rcpt[nrcpt++] = (char *)v;
        break;
      case 'e':
        if (strcmp(v, "accept") != 0 && strcmp(v, "tempfail") != 0) {
          usage();
          free(rcpt);
          return EXIT_USAGE;
        }
        tempfail = strcmp(v, "tempfail") == 0;
        break;
      case 'w':
        wait_seconds = atoi(v);
        if (wait_seconds < 1) {
          usage();
          free(rcpt);
          return EXIT_USAGE;
        }
        break;
    }
  }
  for (; i < argc; ++i) rcpt[nrcpt++] = argv[i];
  /* An envelope address with a line end would change the request: refused, as data. */
  if (sender && *sender && !clean_address(sender)) {
    fputs("zoza-pipe: the sender holds a line end or is too long\n", stderr);
    free(rcpt);
    return EXIT_USAGE;
  }
  for (int k = 0; k < nrcpt; ++k) {
    if (!clean_address(rcpt[k])) {
      fputs("zoza-pipe: a recipient is empty, too long or holds a line end\n", stderr);
      free(rcpt);
      return EXIT_USAGE;
    }
  }

  struct buffer in = {0}, out = {0};
  const int code = run(socket_path, wait_seconds, tempfail, sender, rcpt, nrcpt, &in, &out);
  free(in.data);
  free(out.data);
  free(rcpt);
  return code;
}
