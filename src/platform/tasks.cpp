#include "platform/tasks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace dure {
namespace {

// Kept for the whole process and never destroyed: detached workers use it until the end.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  struct Task {
    uint64_t id;
    std::function<void()> fn;
  };
  std::deque<Task> queue;
  uint64_t next_id = 0;
  int threads = 0;
  int idle = 0;
};

Pool& pool() {
  static auto* p = new Pool();
  return *p;
}

void worker() {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mu);
  for (;;) {
    if (p.queue.empty()) {
      ++p.idle;
      bool woke = p.cv.wait_for(lock, std::chrono::seconds(60), [&] { return !p.queue.empty(); });
      --p.idle;
      if (!woke) {
        --p.threads;
        return;
      }
    }
    auto fn = std::move(p.queue.front().fn);
    p.queue.pop_front();
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
    lock.lock();
  }
}

}  // namespace

bool TaskPool::spawn(std::function<void()> fn) {
  Pool& p = pool();
  bool start = false;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    id = ++p.next_id;
    p.queue.push_back({id, std::move(fn)});
    // Every queued task needs an idle worker of its own; otherwise start one.
    if (static_cast<int>(p.queue.size()) > p.idle) {
      ++p.threads;
      start = true;
    }
  }
  if (!start) {
    p.cv.notify_one();
    return true;
  }
  try {
    std::thread(worker).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "task thread not started: %s\n", e.what());
    std::lock_guard<std::mutex> lock(p.mu);
    --p.threads;
    // A worker that finished meanwhile may have taken the task; otherwise it would wait in the
    // queue for a thread that never comes, so it is taken back.
    auto it = std::find_if(p.queue.begin(), p.queue.end(),
                           [id](const Pool::Task& t) { return t.id == id; });
    if (it == p.queue.end()) return true;
    p.queue.erase(it);
    return false;
  }
}

int TaskPool::thread_count() {
  std::lock_guard<std::mutex> lock(pool().mu);
  return pool().threads;
}

int TaskPool::idle_count() {
  std::lock_guard<std::mutex> lock(pool().mu);
  return pool().idle;
}

}  // namespace dure
