#pragma once
// News inside the process, from the part that learns a fact to the parts that show it: the
// account tells "the balance changed", the composition root decides who listens. A feature never
// needs to know who shows its news.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace dure {

template <class... Args>
class Notifier {
 public:
  using Listener = std::function<void(const Args&...)>;

  void listen(Listener listener) {
    std::lock_guard<std::mutex> l(mu_);
    listeners_.push_back(std::move(listener));
  }

  // Calls every listener in the order they were added, on the calling thread, outside the lock
  // (a listener may listen or notify in turn). With no listener it does nothing.
  void notify(const Args&... args) const {
    std::vector<Listener> listeners;
    {
      std::lock_guard<std::mutex> l(mu_);
      listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(args...);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

}  // namespace dure
