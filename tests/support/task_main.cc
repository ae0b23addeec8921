// zodi_test_task: a second server task for the tests (see task_process.h).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/addin/stats.h"
#include "platform/base/context.h"
#include "platform/base/status.h"
#include "platform/os/process.h"
#include "tests/support/test_server.h"
#include "tools/host/host.h"

using namespace platform;

// Reads one command per line from standard input and answers each with its output lines followed
// by "#done", the marker the driving test waits for; empty and unknown commands still get a bare
// "#done".
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zodi_test_task DATA_DIR EXE TITLE\n");
    return 2;
  }
  // A startup failure prints "#error" then "#done", so the parent's read of the start output ends
  // without a "#ready" line.
  if (PlatformInit(argv[1]) != NOERROR) {
    std::printf("#error platform\n#done\n");
    return 1;
  }
  // The identity from the command line is set before the host loads, in the same order
  // TestServer::Start uses.
  SetProcessIdentity(zodi::testing::TaskIdentity(argv[2], argv[3]));
  zhost::ExtensionHost host;
  std::string error;
  if (host.Load(&error) != NOERROR) {
    std::printf("#error %s\n#done\n", error.c_str());
    return 1;
  }
  // Flushed because stdout here is a pipe, which is fully buffered; without it the parent would
  // stay blocked in fgets.
  std::printf("#ready\n#done\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "deposit") {
      zodi::testing::Items items;
      std::string pair;
      while (in >> pair) {
        size_t eq = pair.find('=');
        // Pairs without '=' are dropped, and a value keeps everything after the first '=', so
        // "a=b=c" sets a to "b=c"; values cannot hold spaces because pairs are split on
        // whitespace.
        if (eq != std::string::npos) items.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
      }
      UniqueDb box;
      UniqueNote note;
      STATUS st = NSFDbOpen("mail.box", box.out());
      if (st == NOERROR) st = NSFNoteCreate(box.get(), note.out());
      // The memo defaults come first and the command's items are set after them.
      zodi::testing::Items all = {{"Form", std::string("Memo")},
                                  {"Principal", std::string(zodi::testing::kSender)},
                                  {"Recipients", std::vector<std::string>{"a@example.com"}}};
      all.insert(all.end(), items.begin(), items.end());
      if (st == NOERROR) zodi::testing::SetItems(note.get(), all);
      if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
      // The note ID and status are printed even after a failure, so the test reads the outcome
      // from this line.
      std::printf("deposited=%u status=%u\n", NSFNoteGetId(note.get()), st);
    } else if (command == "refresh") {
      int bump = 0;
      in >> bump;
      // The number is cut to one byte; a missing number leaves bump at 0.
      host.RefreshCacheNODB(static_cast<BYTE>(bump));
    } else if (command == "isloaded") {
      int loaded = -1;
      // Starts at -1, which is what gets printed if IsLoaded does not write it.
      host.IsLoaded(&loaded);
      std::printf("isloaded=%d\n", loaded);
    } else if (command == "stat") {
      std::string name;
      in >> name;
      StatValue v;
      // A statistic that cannot be queried prints 0.
      std::printf("stat=%d\n", StatQueryValue("VMS", name, &v) == NOERROR ? v.long_value : 0);
    } else if (command == "quit") {
      // quit prints its own "#done" and returns, skipping the shared one below.
      host.Terminate();
      std::printf("#done\n");
      std::fflush(stdout);
      return 0;
    }
    std::printf("#done\n");
    std::fflush(stdout);
  }
  // End of input, when the parent closes the pipe, also terminates the host, but prints no final
  // "#done".
  host.Terminate();
  return 0;
}
