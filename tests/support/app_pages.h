#pragma once
// The app's own pages for headless shells in tests: the pages built into the program, plus
// stand-ins for the pet's two pages where the build does not hold them yet, so the pet's windows
// are made as on a desktop that has them.
#include "platform/bridge/page_source.h"

namespace dure::test {

const PageSource& app_pages();

}  // namespace dure::test
