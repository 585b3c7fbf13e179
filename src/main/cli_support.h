#pragma once
#include "core/app.h"

namespace dure {

// Prepares an App for one command run by dure-cli: the state a started helper would hold
// (the stored login, the image-tool switch), without windows, menus or background threads.
void prepare_cli_app(App& app);

}  // namespace dure
