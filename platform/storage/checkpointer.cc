#include "platform/storage/checkpointer.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/base/context.h"
#include "platform/storage/sqlite_util.h"

namespace platform::storage {
namespace {

bool CheckpointAndRestart(Conn* conn, int least_frames, int rounds, int* copied);

// How long a restart of the log waits for the writers' turn and then for readers: writers wait
// while it holds the turn. One that did not come about is tried again, kRestartAttempts times in
// all, and then after the next kBackgroundCheckpointFrames pages.
constexpr int kRestartWaitMs = 10;
constexpr int kRestartAttempts = 3;
// The log size from which the copy makes sure the log starts again: by then it has been copied
// once without starting again.
constexpr int kForcedRestartFrames = 2 * kBackgroundCheckpointFrames;
// The restart copies no more than about this many pages of log while writers wait, once up to
// kPassiveRounds checkpoints that let them go on have copied the rest.
constexpr int kRestartFrames = 64;
constexpr int kPassiveRounds = 4;

class Checkpointer {
 public:
  // Queues a checkpoint of `file`; false when this process cannot run the thread (a forked child,
  // PlatformTerm in progress, no thread to be had): the caller checkpoints itself.
  bool Request(const std::string& file, int frames) {
    std::lock_guard lock(mu_);
    if (stopping_ || ForkedChild()) return false;
    int& done = checkpointed_[file];
    if (frames < done) done = 0;  // the log started again from its beginning
    // While writers keep committing, a checkpoint never catches up with the end of the log, and
    // only a writer that finds the log wholly copied starts it again: without this, every commit
    // after the first checkpoint would ask for another one (two disk syncs each).
    if (frames - done < kBackgroundCheckpointFrames) return true;
    if (thread_ == nullptr) {
      try {
        thread_ = new std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return false;
      }
      pid_ = ThisProcessId();
    }
    if (pending_.insert(file).second) wake_.notify_one();
    return true;
  }

  void Forget(const std::string& file) {
    {
      std::lock_guard lock(mu_);
      if (ForkedChild()) return;
      pending_.erase(file);
      checkpointed_.erase(file);
    }
    std::lock_guard work(work_mu_);
    auto it = conns_.find(file);
    if (it == conns_.end()) return;
    delete it->second;
    conns_.erase(it);
  }

  // A checkpoint on the calling thread, after one the thread has in progress (SQLite runs one
  // checkpoint of a file at a time and would answer this one busy, leaving the log to grow).
  // Several commits may have found the log too long while that one ran: a log that has since
  // started again is left alone.
  void RunHere(Conn* conn) {
    int copied = 0;
    {
      std::lock_guard lock(mu_);
      if (ForkedChild()) {
        (void)CheckpointAndRestart(conn, kBackgroundCheckpointFrames, 1, &copied);
        return;
      }
    }
    std::lock_guard work(work_mu_);
    (void)CheckpointAndRestart(conn, kBackgroundCheckpointFrames, 1, &copied);
  }

  // Ends the thread and closes its connections; the next request starts a new thread.
  void Stop() {
    std::thread* t = nullptr;
    {
      std::lock_guard lock(mu_);
      if (thread_ == nullptr) return;
      if (ForkedChild()) {
        // The parent's thread and connections: there is no thread to join in this process, and
        // closing the connections could disturb the parent's locks. They are abandoned.
        thread_ = nullptr;
        conns_.clear();
        pending_.clear();
        pid_ = 0;
        return;
      }
      stopping_ = true;
      t = thread_;
    }
    wake_.notify_one();
    t->join();
    delete t;
    {
      // work_mu_ before mu_, the order the thread takes them in, so that every path takes the
      // two in one order. (The thread has ended here, so the other order could not deadlock, but
      // a thread checker reports it and hid real reports behind it.)
      std::lock_guard work(work_mu_);
      for (auto& kv : conns_) delete kv.second;
      conns_.clear();
    }
    std::lock_guard lock(mu_);
    pending_.clear();
    checkpointed_.clear();
    thread_ = nullptr;
    pid_ = 0;
    stopping_ = false;
  }

 private:
  bool ForkedChild() const { return pid_ != 0 && pid_ != ThisProcessId(); }

  void Run() {
    // The thread sleeps in each of its disk syncs, and the interrupt that ends one wakes it, often
    // on the processor of a thread that is storing mail, which it then preempted: 100 to 350
    // times a second in a one-thread deposit run, each preempted message taking about twice its
    // usual CPU time on caches the checkpoint's copying had emptied. A batch thread keeps its
    // full share of the processor but does not preempt on waking: it waits until the running
    // thread's turn ends, or for another processor.
    sched_param param{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    for (;;) {
      std::string file;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        file = *pending_.begin();
        pending_.erase(pending_.begin());
      }
      std::lock_guard work(work_mu_);
      Conn*& conn = conns_[file];
      if (conn == nullptr && Conn::Open(file, false, &conn) != NOERROR) {
        conns_.erase(file);  // deleted meanwhile: nothing left to checkpoint
        continue;
      }
      int copied = 0;
      const bool restarted = CheckpointAndRestart(conn, 0, kPassiveRounds, &copied);
      std::lock_guard lock(mu_);
      checkpointed_[file] = restarted ? 0 : copied;
    }
  }

  std::mutex mu_;  // guards the fields below up to work_mu_
  std::condition_variable wake_;
  std::set<std::string> pending_;
  std::map<std::string, int> checkpointed_;  // log frames the last checkpoint copied, per file
  std::thread* thread_ = nullptr;  // a pointer: a forked child drops its copy without joining
  pid_t pid_ = 0;                  // the process that started the thread
  bool stopping_ = false;

  std::mutex work_mu_;                  // held while the thread uses its connections
  std::map<std::string, Conn*> conns_;  // the thread's connection per file
};

Checkpointer& TheCheckpointer() {
  static auto* c = new Checkpointer();
  return *c;
}

void StopCheckpointer() {
  TheCheckpointer().Stop();
}

[[maybe_unused]] const bool kCheckpointerTerm =
    (RegisterTermHandler(&StopCheckpointer, kTermRelease), true);

// The checkpoint thread runs as a batch thread (see Checkpointer::Run), which on waking waits for
// the running thread's turn to end. While it restarts the log it holds every writer of the file
// back: each of its wake-ups then (the end of a disk sync, a look for readers still in the log)
// left it waiting for a processor that threads with other work were keeping busy: with eight
// threads storing mail on a loaded machine, a restart held the writers for 13 ms on average, and
// 8 ms as an ordinary thread. For the restart it runs as one; a thread that already is one is left
// as it is.
class OrdinaryWhileWritersWait {
 public:
  OrdinaryWhileWritersWait() {
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_BATCH) {
      param.sched_priority = 0;
      changed_ = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0;
    }
  }
  ~OrdinaryWhileWritersWait() {
    sched_param param{};
    if (changed_) (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  }
  OrdinaryWhileWritersWait(const OrdinaryWhileWritersWait&) = delete;
  OrdinaryWhileWritersWait& operator=(const OrdinaryWhileWritersWait&) = delete;

 private:
  bool changed_ = false;
};

// The bulk of the copy and its syncs first, while writers go on, until what readers kept back is
// little; then the rest, holding the writers back for a moment, so that the log starts again.
// Nothing is done to a log shorter than `least_frames`. At most `rounds` copies run before the
// restart: a committing thread that checkpoints itself runs one, as each costs it two syncs. A
// checkpoint's failure (a busy reader) is not the commit's that asked for it: it is requested again
// by a later commit. True when the log was started again; *copied is how much of it the copy
// reached.
bool CheckpointAndRestart(Conn* conn, int least_frames, int rounds, int* copied) {
  int log = 0;
  *copied = 0;
  int added_before = 0;
  for (int round = 0; round < rounds; ++round) {
    // A round copies the log as it was when the round began, so the log's size and the frames
    // copied that it reports are equal whenever no reader held any back. What is left for the
    // restart is what writers added meanwhile, which the next round finds: the rounds go on
    // while each finds less added than the one before, until one finds little. Where writers
    // add faster than a round copies (several threads on a busy machine), more rounds would
    // only let the log grow towards kInlineCheckpointFrames before it starts again.
    const int before = *copied;
    if (sqlite3_wal_checkpoint_v2(conn->db(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, copied) !=
        SQLITE_OK) {
      return false;
    }
    if (log == 0 || (round == 0 && log < least_frames)) return false;
    const int added = log - before;
    if (round > 0 && (added <= kRestartFrames || added >= added_before)) break;
    added_before = added;
  }
  // A log copied whole is started again by the next writer, unless another one committed first:
  // one writer at a time lets that happen, several never do. Holding them back costs them the
  // syncs of what is left to copy, so only a log that went on growing is restarted.
  if (log < kForcedRestartFrames) return false;
  OrdinaryWhileWritersWait ordinary;
  for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
    if (conn->RestartLog(kRestartWaitMs) == NOERROR) return true;
  }
  return false;
}

int OnCommit(void* due, sqlite3* db, const char* schema, int frames) {
  if (frames < kBackgroundCheckpointFrames) return SQLITE_OK;
  if (frames < kInlineCheckpointFrames &&
      TheCheckpointer().Request(sqlite3_db_filename(db, schema), frames)) {
    return SQLITE_OK;
  }
  *static_cast<bool*>(due) = true;
  return SQLITE_OK;
}

}  // namespace

void CheckpointInBackground(sqlite3* db, bool* due) {
  sqlite3_wal_hook(db, &OnCommit, due);
}

void RunDueCheckpoint(Conn* conn) {
  TheCheckpointer().RunHere(conn);
}

void ForgetCheckpoints(const std::string& file) {
  TheCheckpointer().Forget(file);
}

}  // namespace platform::storage
