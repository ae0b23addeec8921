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
#include <unistd.h>

#include "tools/signd/sign_client.h"

#define EXIT_USAGE 64
#define EXIT_IOERR 74
#define EXIT_TEMPFAIL 75

/* Reads the message, has it signed and writes the result (or applies the error rule); the exit
 * code. */
static int run(const char* socket_path, int wait_seconds, int tempfail, const char* sender,
               char** rcpt, int nrcpt, struct zs_buffer* in, struct zs_buffer* out) {
  const int whole = zs_read_input(STDIN_FILENO, in);
  if (whole < 0) {
    fprintf(stderr, "zoza-pipe: cannot read the message: %s\n", strerror(errno));
    return EXIT_IOERR;
  }
  char why[512] = "the message is larger than a stored message may be";
  const struct zs_request request = {sender, rcpt, nrcpt, NULL, 0};
  if (whole == 1 && zs_sign(socket_path, wait_seconds, &request, in, out, NULL, why, sizeof why)) {
    return zs_write_all(STDOUT_FILENO, out->data, out->size) ? 0 : EXIT_IOERR;
  }
  if (tempfail) {
    fprintf(stderr, "zoza-pipe: %s; the message is kept for later\n", why);
    return EXIT_TEMPFAIL;
  }
  fprintf(stderr, "zoza-pipe: %s; the message goes on unsigned\n", why);
  if (!zs_write_all(STDOUT_FILENO, in->data, in->size)) return EXIT_IOERR;
  /* Too large to sign: the rest goes through as it comes. */
  if (whole == 0 && !zs_copy(STDIN_FILENO, STDOUT_FILENO)) return EXIT_IOERR;
  return 0;
}

static void usage(void) {
  fputs(
      "usage: zoza-pipe [-s SOCKET] [-f SENDER] [-t RECIPIENT]... [-e accept|tempfail] "
      "[-w SECONDS] [--] [RECIPIENT...]\n",
      stderr);
}

int main(int argc, char** argv) {
  const char* socket_path = getenv("ZOZA_SOCKET");
  if (!socket_path || !*socket_path) socket_path = "/run/zoza/sign.sock";
  const char* sender = NULL;
  int tempfail = 0, wait_seconds = 300;
  char** rcpt = calloc((size_t)argc + 1, sizeof *rcpt);
  int nrcpt = 0, i = 1;
  if (!rcpt) return EXIT_TEMPFAIL;
  for (; i < argc; ++i) {
    const char* a = argv[i];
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
    const char* v = argv[++i];
    switch (a[1]) {
      case 's':
        socket_path = v;
        break;
      case 'f':
        sender = v;
        break;
      case 't':
        rcpt[nrcpt++] = (char*)v;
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
  if (sender && *sender && !zs_clean_address(sender)) {
    fputs("zoza-pipe: the sender holds a line end or is too long\n", stderr);
    free(rcpt);
    return EXIT_USAGE;
  }
  for (int k = 0; k < nrcpt; ++k) {
    if (!zs_clean_address(rcpt[k])) {
      fputs("zoza-pipe: a recipient is empty, too long or holds a line end\n", stderr);
      free(rcpt);
      return EXIT_USAGE;
    }
  }

  struct zs_buffer in = {0}, out = {0};
  const int code = run(socket_path, wait_seconds, tempfail, sender, rcpt, nrcpt, &in, &out);
  free(in.data);
  free(out.data);
  free(rcpt);
  return code;
}
