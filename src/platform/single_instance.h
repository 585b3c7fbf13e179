#pragma once
// One running helper per user. The first process binds a Unix socket of mode 0600 in the user's
// runtime folder; a later launch connects, hands over its URLs (setup links carry API keys: the
// channel takes only the same user, checked by the peer's uid, and nothing is logged) and exits.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dure {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  // dir: the folder of the socket (the runtime folder); name: the socket file's name.
  SingleInstance(std::filesystem::path dir, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the running instance, or hands the URLs to the one that runs (then HandedOver).
  Role acquire(const std::vector<std::string>& urls);
  const std::string& error() const { return error_; }

  // Serves later launches on a thread of its own; each hand-over (the list may be empty: a plain
  // second launch) goes to on_handover, from that thread.
  void serve(std::function<void(std::vector<std::string>)> on_handover);

  // Stops serving, closes the socket and removes its file, so that another process can become
  // the running instance (a restart hands over to the process it starts).
  void release();
  // Takes the socket back after release (the restart's new process did not start) and serves
  // again with the same handler; false when that is not possible.
  bool reclaim();

  const std::filesystem::path& socket_path() const { return path_; }

  // $XDG_RUNTIME_DIR when it is set, else a private folder /tmp/ai.brastonvik.helper-<uid>.
  static std::filesystem::path runtime_dir();

 private:
  bool hand_over(const std::vector<std::string>& urls);

  void stop_serving();

  std::filesystem::path dir_, path_;
  int fd_ = -1;
  std::string error_;
  std::function<void(std::vector<std::string>)> on_handover_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::thread server_;
};

// The arguments of a launch that are URLs to hand to the running helper (not options).
std::vector<std::string> url_arguments(const std::vector<std::string>& args);

}  // namespace dure
