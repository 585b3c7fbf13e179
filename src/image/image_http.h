#pragma once
// What every image request shares: its limits, the client options of one request (the proxy
// probed anew, 300 s, the body cap), the reading of an answer, and "~/" in paths agents pass.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"

namespace dure {

struct ImageLimits {
  uint64_t max_body = 209715200;  // 200 MiB, for answers, downloads and local reference files
  std::chrono::milliseconds timeout{300000};
};

// The options of one image request: the environment's proxy when it answers within 0.8 s (else
// direct), the limits of `limits`.
TransferOptions image_transfer_options(const ImageLimits& limits);

// An answer with a status whose body was not read whole: "读结果失败：{}".
std::string read_failure_text(const std::string& description);

// A leading "~/" or "~\" becomes the home folder (the rest alone when there is none); any other
// text is a path as it stands.
std::filesystem::path expand_tilde(std::string_view text, const std::filesystem::path& home);

}  // namespace dure
