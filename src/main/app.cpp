/*
 * Holds one process-wide atomic switch, which starts as true and is never freed.
 */
#include "main/app.h"

namespace dure {

std::atomic<bool>& image_tool_switch() {
  static auto* value = new std::atomic<bool>(true);
  return *value;
}

}  // namespace dure
