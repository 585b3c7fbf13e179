#include "platform/tasks.h"

#include <chrono>
#include <condition_variable>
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
  std::deque<std::function<void()>> queue;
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
    auto fn = std::move(p.queue.front());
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

void TaskPool::spawn(std::function<void()> fn) {
  Pool& p = pool();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.queue.push_back(std::move(fn));
    // Every queued task needs an idle worker of its own; otherwise start one.
    if (static_cast<int>(p.queue.size()) > p.idle) {
      ++p.threads;
      start = true;
    }
  }
  if (start) {
    try {
      std::thread(worker).detach();
    } catch (const std::system_error& e) {
      std::lock_guard<std::mutex> lock(p.mu);
      --p.threads;
      std::fprintf(stderr, "task thread not started: %s\n", e.what());
    }
  } else {
    p.cv.notify_one();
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
