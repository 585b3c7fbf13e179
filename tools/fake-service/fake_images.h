#pragma once
// The fake service's image-tool state (inside FakeService only).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.h"

namespace dure::fake {

struct FakeService::ImageState {
  mutable std::mutex mu;
  std::optional<Json> tool_document;
  std::string picture;
  std::vector<int64_t> micros;
};

}  // namespace dure::fake
