#include "main/move_to_applications.h"

namespace dure {

// An installed Linux build never runs from a disk image or a translocated path.
std::optional<std::filesystem::path> translocated_bundle(App&) { return std::nullopt; }

void offer_move_if_translocated(App& app) {
  if (!translocated_bundle(app)) return;
}

}  // namespace dure
