#pragma once
// Checking a minisign signature (Ed25519 with libsodium), as the minisign tool writes them:
//   public-key file:  "untrusted comment: ..." then Base64 of "Ed" + key id (8) + key (32);
//   signature file:   "untrusted comment: ..." then Base64 of the algorithm ("ED": over the
//                     BLAKE2b-512 digest of the file; "Ed": over the file itself) + key id (8) +
//                     signature (64), then "trusted comment: <text>", then Base64 of the global
//                     signature (64) over the signature and the trusted comment's text.
// A file verifies only when the key ids match and both signatures hold.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dure {

struct MinisignKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The key from the text of a public-key file, or from the Base64 of that whole file (the form a
// build carries it in).
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The parts of a signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Whether the signature holds for the data / the file under the key. A file is read in pieces for
// a prehashed signature; a legacy one needs the whole file in memory, at most max_bytes of it.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);
Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file, uint64_t max_bytes);

}  // namespace dure
