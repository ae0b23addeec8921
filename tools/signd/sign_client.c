/* The client side of the resident signer's protocol: see sign_client.h and signd.h. */
#define _GNU_SOURCE
#include "tools/signd/sign_client.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

/* The answer line is short; a longer one is not this protocol. */
#define MAX_ANSWER_LINE 4096
/* What the server says about one message: a line or two. */
#define MAX_REPORT_BYTES (64u * 1024)

/* Grows by doubling from a first capacity of 64 KiB, for example size 60000 plus 10000 more turns
   65536 into 131072; returns 0 on allocation failure, leaving the buffer as it was. */
int zs_reserve(struct zs_buffer* b, size_t more) {
  if (b->size + more <= b->cap) return 1;
  size_t cap = b->cap ? b->cap : 65536;
  while (cap < b->size + more) cap *= 2;
  char* p = realloc(b->data, cap);
  if (!p) return 0;
  b->data = p;
  b->cap = cap;
  return 1;
}

int zs_append(struct zs_buffer* b, const char* s, size_t n) {
  if (!zs_reserve(b, n)) return 0;
  memcpy(b->data + b->size, s, n);
  b->size += n;
  return 1;
}

/* MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; on a descriptor that is not a
   socket it falls back to write; an interrupted call is retried, and an error or a zero-byte write
   returns 0. */
int zs_write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

/* Returns 1 at end of input, -1 on an allocation or read error, and 0 once more than
   ZS_MAX_MESSAGE_BYTES are held; the size is checked before each read, so the buffer may exceed
   the limit by one read first. */
int zs_read_input(int fd, struct zs_buffer* in) {
  for (;;) {
    if (in->size > ZS_MAX_MESSAGE_BYTES) return 0;
    if (!zs_reserve(in, 65536)) return -1;
    ssize_t n = read(fd, in->data + in->size, in->cap - in->size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 1;
    in->size += (size_t)n;
  }
}

int zs_copy(int from, int to) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) return 1;
    if (!zs_write_all(to, chunk, (size_t)n)) return 0;
  }
}

/* An accepted address is non-empty, at most ZS_MAX_ADDRESS long and free of CR and LF, so it
   cannot add a line to the request head. */
int zs_clean_address(const char* a) {
  size_t n = strlen(a);
  return n > 0 && n <= ZS_MAX_ADDRESS && strpbrk(a, "\r\n") == NULL;
}

/* Receives exactly `want` more bytes into *b; 0 when the stream ends or fails first. */
static int recv_exactly(int fd, struct zs_buffer* b, size_t want) {
  if (!zs_reserve(b, want)) return 0;
  const size_t end = b->size + want;
  while (b->size < end) {
    ssize_t n = recv(fd, b->data + b->size, end - b->size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    b->size += (size_t)n;
  }
  return 1;
}

/* Reads a decimal count at *p (advanced past it); 0 when there is none or it is absurd. */
static int read_count(const char** p, unsigned long long limit, unsigned long long* out) {
  char* end = NULL;
  errno = 0;
  /* A leading digit is required because strtoull would also accept spaces and a minus sign, which
     wraps around. */
  if (**p < '0' || **p > '9') return 0;
  *out = strtoull(*p, &end, 10);
  if (errno != 0 || *out > limit) return 0;
  *p = end;
  return 1;
}

/* Writes the reason, closes the socket if there is one and returns 0, so callers can fail in one
   statement. */
static int fail(int fd, char* why, size_t whylen, const char* text) {
  snprintf(why, whylen, "%s", text);
  if (fd >= 0) close(fd);
  return 0;
}

int zs_sign(const char* socket_path, int wait_seconds, const struct zs_request* request,
            const struct zs_buffer* in, struct zs_buffer* out, struct zs_buffer* report, char* why,
            size_t whylen) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(socket_path) >= sizeof addr.sun_path)
    return fail(-1, why, whylen, "the socket path is too long");
  strcpy(addr.sun_path, socket_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    snprintf(why, whylen, "cannot reach the server at %s: %s", socket_path, strerror(errno));
    if (fd >= 0) close(fd);
    return 0;
  }
  /* Send and receive time out after wait_seconds; a timed-out call returns an error, which the
     loops below treat as failure. */
  struct timeval tv = {wait_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  /* The head is "ZOZA-SIGN/1", optional from, to, data-dir and report lines, then "size N" and an
     empty line that ends it; the message bytes follow. */
  struct zs_buffer head = {0};
  char line[64];
  int ok = zs_append(&head, "ZOZA-SIGN/1\n", 12);
  if (request->sender && *request->sender) {
    ok = ok && zs_append(&head, "from ", 5) &&
         zs_append(&head, request->sender, strlen(request->sender)) && zs_append(&head, "\n", 1);
  }
  for (int i = 0; i < request->nrcpt; ++i)
    ok = ok && zs_append(&head, "to ", 3) &&
         zs_append(&head, request->rcpt[i], strlen(request->rcpt[i])) && zs_append(&head, "\n", 1);
  if (request->data_dir) {
    ok = ok && zs_append(&head, "data-dir ", 9) &&
         zs_append(&head, request->data_dir, strlen(request->data_dir)) &&
         zs_append(&head, "\n", 1);
  }
  if (request->report) ok = ok && zs_append(&head, "report yes\n", 11);
  snprintf(line, sizeof line, "size %zu\n\n", in->size);
  ok = ok && zs_append(&head, line, strlen(line));
  if (!ok) {
    free(head.data);
    return fail(fd, why, whylen, "out of memory");
  }
  /* A server that refuses the request stops reading; its answer is still read below. */
  if (zs_write_all(fd, head.data, head.size)) zs_write_all(fd, in->data, in->size);
  free(head.data);
  /* Half-closing the socket tells the server the request is complete while the answer can still be
     read. */
  shutdown(fd, SHUT_WR);

  /* The answer line, then the message it announces (and the report). */
  size_t line_end = 0;
  for (;;) {
    /* Reads until the answer line's newline is in out; more than MAX_ANSWER_LINE bytes without one
       is refused. */
    char* nl = out->size ? memchr(out->data, '\n', out->size) : NULL;
    if (nl) {
      line_end = (size_t)(nl - out->data);
      break;
    }
    if (out->size > MAX_ANSWER_LINE || !zs_reserve(out, 65536))
      return fail(fd, why, whylen, "the server's answer is not readable");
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
  /* Terminating the line makes it a C string for the comparisons and for the reason text. */
  out->data[line_end] = '\0';
  const char* ans = out->data;
  if (strncmp(ans, "ZOZA-SIGN/1 FAIL ", 17) == 0) {
    snprintf(why, whylen, "the server did not sign it: %s", ans + 17);
    close(fd);
    return 0;
  }
  unsigned long long want = 0, report_size = 0;
  const char* p = ans + 15;
  ok = strncmp(ans, "ZOZA-SIGN/1 OK ", 15) == 0 &&
       read_count(&p, ZS_MAX_MESSAGE_BYTES * 2ull, &want);
  /* With a report requested the line is "ZOZA-SIGN/1 OK <message bytes> <report bytes>", the
     second count no larger than MAX_REPORT_BYTES; nothing may follow the counts. */
  if (ok && request->report) ok = *p++ == ' ' && read_count(&p, MAX_REPORT_BYTES, &report_size);
  if (!ok || *p != '\0') return fail(fd, why, whylen, "the server's answer is not readable");

  /* What came with the answer line belongs to the message, then to the report. */
  size_t have = out->size - line_end - 1;
  /* Moves the bytes received after the line to the start of out, overwriting the answer line. */
  memmove(out->data, out->data + line_end + 1, have);
  out->size = have;
  /* Surplus bytes beyond the message belong to the report: with want 1200, report 80 and 1277
     bytes on hand, 77 go to the report and 3 more are then received for it. */
  if (have > want) {
    if (!report || have - want > report_size)
      return fail(fd, why, whylen, "the server's answer is longer than announced");
    if (!zs_append(report, out->data + want, have - want))
      return fail(fd, why, whylen, "out of memory");
    out->size = want;
  }
  if (!recv_exactly(fd, out, (size_t)want - out->size) ||
      (report && !recv_exactly(fd, report, (size_t)report_size - report->size)))
    return fail(fd, why, whylen, "the server's answer ended early");
  /* Nothing may follow: a longer answer is not the one announced. */
  char extra;
  ssize_t n;
  do {
    n = recv(fd, &extra, 1, 0);
  } while (n < 0 && errno == EINTR);
  /* Any byte beyond the announced lengths means the answer is not the one announced. */
  if (n > 0) return fail(fd, why, whylen, "the server's answer is longer than announced");
  close(fd);
  return 1;
}
