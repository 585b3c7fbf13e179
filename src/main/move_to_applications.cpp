#include "main/move_to_applications.h"

namespace dure {

// An installed Linux build never runs from a disk image or a translocated path.
std::optional<std::filesystem::path> translocated_bundle(App&) { return std::nullopt; }

// With no bundle found there is nothing to move and nothing to offer.
void offer_move_if_translocated(App& app) { (void)translocated_bundle(app); }

}  // namespace dure
