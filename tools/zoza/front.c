/* zoza's front: the program a command line or a mail pipe starts as `zoza`.
 *
 * Every command is carried out by the full program (<prefix>/libexec/zoza, started in this
 * process's place with the same arguments), with one exception that pays for the front: a
 *
 *   zoza [-d DIR] sign --task router --remove [--from SENDER] [--to RECIPIENT]... [-] [-o -]
 *
 * whose data directory has a running `zoza serve` (it announces its socket as the link
 * DIR/zoza-serve.sock) hands the message to that server and writes what it answers: the message
 * as this run would have written it to standard output, and the lines it would have printed on
 * standard error. A mail pipe that starts `zoza sign` per message then pays for this small
 * program instead of the full one, which loads its libraries, opens the databases and reads the
 * configuration every time (see tools/signd/signd.h for the protocol).
 *
 * Anything else is the full program's: another command or option, a message from a file, no
 * announcement, a server that cannot be reached, answers for another data directory or refuses
 * the message. The message read so far is then handed to the full program as its standard input,
 * so that the run goes on exactly as if the front were not there (its errors and exit codes
 * included).
 *
 * Written in C and linked statically on purpose, like zoza-pipe: its own start-up is what a
 * pipe's message costs when a server signs it. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/signd/sign_client.h"

/* The full program's exit code for a failed command (tools/zoza/cli.h kExitFailed). */
#define EXIT_FAILED 1
/* How long the server may take for each step; as zoza-pipe waits by default. A server that does
 * not answer in time leaves the message to the full program. */
#define WAIT_SECONDS 300
/* The link a running server makes in its data directory (signd.h kAnnounceName). */
#define ANNOUNCE_NAME "zoza-serve.sock"

/* Starts the full program in this process's place; returns only when it cannot. */
static int run_full_program(char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    fprintf(stderr, "zoza: cannot find where the program is installed: %s\n", strerror(errno));
    return EXIT_FAILED;
  }
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (slash) *slash = '\0';
  char full[PATH_MAX + 32];
  snprintf(full, sizeof full, "%s/../libexec/zoza", self);
  execv(full, argv);
  fprintf(stderr, "zoza: cannot run %s: %s\n", full, strerror(errno));
  return EXIT_FAILED;
}

/* Makes what was read of standard input, and the rest still unread there, the standard input of
 * what runs next. 0 when it cannot. */
static int replay_input(const struct zs_buffer* read_so_far, int rest_unread) {
  int fd = memfd_create("zoza-message", MFD_CLOEXEC);
  if (fd < 0) return 0;
  int ok = zs_write_all(fd, read_so_far->data, read_so_far->size) &&
           (!rest_unread || zs_copy(STDIN_FILENO, fd)) && lseek(fd, 0, SEEK_SET) == 0 &&
           dup2(fd, STDIN_FILENO) == STDIN_FILENO;
  close(fd);
  return ok;
}

struct sign_run {
  const char* data_dir;
  const char* from;
  char** rcpt;
  int nrcpt;
};

/* An option's value: "--name VALUE" or "--name=VALUE" (and "-xVALUE" for a short name). NULL
 * when argv[*i] is not that option; *bad when it is but its value cannot be taken as given. */
static const char* option_value(char** argv, int argc, int* i, const char* long_name,
                                const char* short_name, int* bad) {
  const char* a = argv[*i];
  size_t ln = strlen(long_name);
  const char* v = NULL;
  if (strcmp(a, long_name) == 0 || (short_name && strcmp(a, short_name) == 0)) {
    if (*i + 1 >= argc) {
      *bad = 1;
      return NULL;
    }
    v = argv[++*i];
  } else if (strncmp(a, long_name, ln) == 0 && a[ln] == '=') {
    v = a + ln + 1;
  } else if (short_name && strncmp(a, short_name, 2) == 0 && a[2] != '\0') {
    v = a + 2;
  } else {
    return NULL;
  }
  /* A value that looks like an option, or none: the full program decides what it means. */
  if (v[0] == '\0' || (v[0] == '-' && v[1] != '\0')) *bad = 1;
  return v;
}

/* Whether the command line is the one pipe form a server may take, and its envelope. Any doubt
 * leaves it to the full program. */
static int is_server_sign(int argc, char** argv, struct sign_run* run) {
  int seen_sign = 0, remove = 0, bad = 0, seen_input = 0, seen_out = 0;
  const char* task = NULL;
  /* An option whose value is missing matches nothing below and ends the scan as unknown. */
  for (int i = 1; i < argc && !bad; ++i) {
    const char *a = argv[i], *v;
    if ((v = option_value(argv, argc, &i, "--data", "-d", &bad)) != NULL) {
      bad = bad || run->data_dir != NULL;
      run->data_dir = v;
    } else if (!seen_sign) {
      if (strcmp(a, "sign") != 0) return 0;
      seen_sign = 1;
    } else if ((v = option_value(argv, argc, &i, "--task", NULL, &bad)) != NULL) {
      bad = bad || task != NULL;
      task = v;
    } else if ((v = option_value(argv, argc, &i, "--from", NULL, &bad)) != NULL) {
      bad = bad || run->from != NULL;
      run->from = v;
    } else if ((v = option_value(argv, argc, &i, "--to", NULL, &bad)) != NULL) {
      run->rcpt[run->nrcpt++] = (char*)v;
    } else if ((v = option_value(argv, argc, &i, "--out", "-o", &bad)) != NULL) {
      bad = bad || seen_out || strcmp(v, "-") != 0;
      seen_out = 1;
    } else if (strcmp(a, "--remove") == 0 && !remove) {
      remove = 1;
    } else if (strcmp(a, "-") == 0 && !seen_input) {
      seen_input = 1;
    } else {
      return 0;
    }
  }
  if (bad || !seen_sign || !remove || task == NULL || strcmp(task, "router") != 0) return 0;
  if (run->from && !zs_clean_address(run->from)) return 0;
  for (int k = 0; k < run->nrcpt; ++k)
    if (!zs_clean_address(run->rcpt[k])) return 0;
  return 1;
}

int main(int argc, char** argv) {
  struct sign_run run = {NULL, NULL, NULL, 0};
  run.rcpt = calloc((size_t)argc + 1, sizeof *run.rcpt);
  if (!run.rcpt || !is_server_sign(argc, argv, &run)) return run_full_program(argv);
  if (!run.data_dir) {
    const char* env = getenv("ZOZA_DATA");
    run.data_dir = env && *env ? env : ".";
  }

  /* The server of this data directory, if one announces itself; else nothing is read here. */
  char link[PATH_MAX], socket_path[PATH_MAX], data_id[64];
  struct stat st;
  if (snprintf(link, sizeof link, "%s/" ANNOUNCE_NAME, run.data_dir) >= (int)sizeof link)
    return run_full_program(argv);
  ssize_t n = readlink(link, socket_path, sizeof socket_path - 1);
  if (n <= 0 || stat(run.data_dir, &st) != 0) return run_full_program(argv);
  socket_path[n] = '\0';
  if (socket_path[0] != '/') return run_full_program(argv); /* not a server's: it names it whole */
  snprintf(data_id, sizeof data_id, "%llu:%llu", (unsigned long long)st.st_dev,
           (unsigned long long)st.st_ino);

  struct zs_buffer in = {0}, out = {0}, report = {0};
  int code = -1; /* -1: the full program takes over */
  char why[512];
  const int whole = zs_read_input(STDIN_FILENO, &in);
  const struct zs_request request = {run.from, run.rcpt, run.nrcpt, data_id, 1};
  if (whole < 0) {
    fprintf(stderr, "zoza: cannot read the message: %s\n", strerror(errno));
    code = EXIT_FAILED;
  } else if (whole == 1 &&
             zs_sign(socket_path, WAIT_SECONDS, &request, &in, &out, &report, why, sizeof why)) {
    code = 0;
    if (!zs_write_all(STDOUT_FILENO, out.data, out.size)) {
      fputs("zoza: cannot write the message\n", stderr);
      code = EXIT_FAILED;
    } else {
      (void)!zs_write_all(STDERR_FILENO, report.data, report.size);
    }
  } else if (!replay_input(&in, whole == 0)) {
    /* Not signed there, and the message cannot be handed on to a run of its own. */
    fprintf(stderr, "zoza: cannot hand the message on: %s\n", strerror(errno));
    code = EXIT_FAILED;
  }
  free(in.data);
  free(out.data);
  free(report.data);
  if (code >= 0) {
    free(run.rcpt);
    return code;
  }
  /* Not signed there: the full program signs it itself and says why, if it fails too. */
  return run_full_program(argv);
}
