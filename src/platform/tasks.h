#pragma once
// The task runtime of the asynchronous commands. Tasks may block for minutes (a sign-in waits up
// to 300 s for its callback), so the pool never makes a task wait behind a blocked one: when no
// worker is idle a new one starts. Idle workers end after a minute.
#include <functional>

namespace dure {

class TaskPool {
 public:
  // Runs fn on a worker thread. Never blocks the caller. False when no worker can take it (a
  // new thread could not start): fn is then dropped unrun, and the caller answers for it.
  [[nodiscard]] static bool spawn(std::function<void()> fn);
  // Threads the pool holds now (busy and idle), for diagnostics and tests.
  static int thread_count();
  static int idle_count();
};

}  // namespace dure
