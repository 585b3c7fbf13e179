#pragma once
// Unpacking a gzip-compressed tar archive into a folder without ever writing outside it. Entries
// are refused when their name is absolute or has a ".." part, when they are devices, FIFOs or hard
// links, and when a symbolic link would point outside the folder; no link is followed while
// unpacking (a path that runs through a link fails). Regular files, folders and in-tree symbolic
// links are made; permission bits are kept without set-id, sticky and group/world write bits.
// Understands ustar, GNU long names and pax path/linkpath/size records.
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
