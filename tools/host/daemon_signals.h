// The signals a resident zoza process (milter, serve) takes on its main thread: SIGHUP (reload),
// SIGTERM and SIGINT (stop). Header-only: the daemons are in libraries of their own.
//
// Thread-safety: call once, on the thread that is to take the signals, before other threads
// start; threads it starts afterwards must block `*handled` (pthread_sigmask) so that the kernel
// hands the signals to this thread.
#pragma once

#include <signal.h>

namespace zhost {

// Installs `handler` (async-signal-safe) for the three signals and fills *handled with them.
inline void TakeDaemonSignals(void (*handler)(int), sigset_t* handled) {
  sigemptyset(handled);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(handled, sig);
  struct sigaction act = {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &act, nullptr);
}

}  // namespace zhost
