#pragma once
// The windows the desktop pet can stand on: the on-screen windows of other applications, front to
// back, each named by the catalogue client that owns it, the usable area of every display, and
// whether the pet window itself is on the desktop the user is looking at.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "platform/pet_native.h"

namespace dure {

// The client each owner process was found to be, none included, and that of each class name of
// windows without an owner process; each kept until it grows past 500.
struct OwnerClientCache {
  std::mutex mu;
  std::map<int32_t, std::optional<std::string>> by_pid;
  std::map<std::string, std::optional<std::string>> by_class;
};
OwnerClientCache& owner_client_cache();

// The catalogue client whose application carries this identifier: the client id (that of the
// client it counts as, when its row names one), or none.
std::optional<std::string> client_for_bundle(const std::string& bundle);

// The application identifier of a window's owner: the catalogue row whose application the
// window's class name or its owner process is (clients/desktop_identity.h); none for any other.
std::optional<std::string> bundle_for_window(const ServerWindow& window, const Settings& settings);

// The answer of `pet_targets`: [windows, areas, shown]. list: the window server's list, front-most
// first, none when it gave none; areas: the displays' work areas in logical points; identify: the
// application identifier of a window's owner, asked once per new process id (per new class name
// for a window without one).
Json pet_targets_answer(
    const std::optional<std::vector<ServerWindow>>& list, const std::vector<Rect>& areas,
    int32_t own_pid, int64_t pet_number, OwnerClientCache& cache,
    const std::function<std::optional<std::string>(const ServerWindow&)>& identify);

// The command's body with this process's windows and displays.
Json pet_targets(App& app);

}  // namespace dure
