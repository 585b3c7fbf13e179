#include "platform/json_object.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace dure {

namespace {

std::array<unsigned char, crypto_shorthash_KEYBYTES> draw_key() {
  std::array<unsigned char, crypto_shorthash_KEYBYTES> key{};
  // libsodium asks for it before any use; randombytes_buf draws from the system even without it.
  [[maybe_unused]] const int started = sodium_init();
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace

uint64_t json_key_hash(std::string_view key) noexcept {
  static const std::array<unsigned char, crypto_shorthash_KEYBYTES> secret = draw_key();
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                   secret.data());
  uint64_t value = 0;
  std::memcpy(&value, out.data(), sizeof value);
  return value;
}

}  // namespace dure
