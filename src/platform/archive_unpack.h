#pragma once
// Unpacking the update archive, a gzip-compressed tar, into a folder without ever writing outside
// it. libarchive reads the archive and writes the entries with its secure-extraction checks (no
// ".." part, no writing through a symbolic link); in front of it a filter keeps our own rules:
// only regular files and folders (no links, hard links, devices or FIFOs), relative names without
// ".." parts, no name twice, permission bits without set-id, sticky and group/world write bits,
// and size limits that a huge declared size cannot wrap.
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace dure {

struct UnpackLimits {
  uint64_t max_total_bytes = 1ull << 30;  // sum of the regular files' sizes
  uint64_t max_entries = 100000;
};

// Unpacks into `into`, which must be an existing folder. On failure whatever was unpacked stays
// (the caller removes the folder) and the text says why.
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into,
                     const UnpackLimits& limits = {});

}  // namespace dure
