/* The client side of the resident signer's protocol (signd.h), in C: shared by zoza-pipe and by
 * the `zoza` program's front, the two programs a mail pipe may start once per message, whose own
 * start-up must stay far below that of the work they hand over.
 *
 * Every function returns a status a caller can act on and leaves errno alone on purpose only
 * where it says so; nothing here prints. */
#ifndef ZOZA_TOOLS_SIGND_SIGN_CLIENT_H_
#define ZOZA_TOOLS_SIGND_SIGN_CLIENT_H_

#include <stddef.h>

/* The server's own limits (signd.h): a larger message could never be signed, a longer address
 * line is refused. */
#define ZS_MAX_MESSAGE_BYTES (256u * 1024 * 1024)
#define ZS_MAX_ADDRESS 1000

/* A growing byte buffer; zero-initialised it is empty. Free data with free(). */
struct zs_buffer {
  char* data;
  size_t size, cap;
};

/* Room for `more` bytes after size; 0 when out of memory. */
int zs_reserve(struct zs_buffer* b, size_t more);
int zs_append(struct zs_buffer* b, const char* s, size_t n);

/* Writes all of [p, p + n) to fd (a socket without SIGPIPE); 0 on failure. */
int zs_write_all(int fd, const char* p, size_t n);

/* Reads fd to its end into *in, up to ZS_MAX_MESSAGE_BYTES: 1 whole, 0 too large (what was read
 * is kept, the rest is still in fd), -1 a read error (errno says which). */
int zs_read_input(int fd, struct zs_buffer* in);

/* Copies `from` to its end onto `to`; 0 when a read or a write fails. */
int zs_copy(int from, int to);

/* An address the protocol can carry: not empty, not too long, no line end. */
int zs_clean_address(const char* a);

struct zs_request {
  const char* sender; /* NULL or empty: the message's From */
  char* const* rcpt;  /* nrcpt envelope recipients; none: To, Cc and Bcc */
  int nrcpt;
  /* Non-NULL: the data directory the message is meant for ("DEV:INO" of the folder); a server of
   * another one refuses it. */
  const char* data_dir;
  /* Asks for the server's account of the message (what `zoza sign` would print about it) after
   * the message, in *report. */
  int report;
};

/* Connects to the server at socket_path, sends the message `in` and reads the answer, waiting at
 * most wait_seconds for each step. 1: *out holds the signed message (and *report the account,
 * when asked for). 0: not signed, the reason in why (a refusal, no server, a timeout). */
int zs_sign(const char* socket_path, int wait_seconds, const struct zs_request* request,
            const struct zs_buffer* in, struct zs_buffer* out, struct zs_buffer* report, char* why,
            size_t whylen);

#endif
