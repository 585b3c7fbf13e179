#pragma once
// The image tool's face to the rest of the helper: the pages' switch (image_on, set_image) and the
// endpoint's "/mcp" route, which hands the agents' calls to the protocol handler.
#include "core/dispatcher.h"

namespace dure {

// Installs image_on and set_image.
void install_image_commands(Dispatcher& dispatcher);

// Switches the image tool on or off together with the marker "image-off".
Status set_image(App& app, bool on);

}  // namespace dure
