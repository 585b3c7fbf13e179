#pragma once
// SHA-256, Base64 and the system random source (OpenSSL) in one place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dure {

// The 32 bytes of the SHA-256 digest.
std::string sha256_bytes(std::string_view text);

// Base64 with the URL-safe alphabet and no padding.
std::string base64_url(std::string_view bytes);

// Base64 with the standard alphabet ("+", "/") and "=" fill.
std::string base64_standard(std::string_view bytes);
// The bytes of a standard Base64 text ("=" fill optional); none when it holds any other character
// or cannot be a whole encoding.
std::optional<std::string> decode_base64_standard(std::string_view text);

// Two lower-case hex digits per byte.
std::string to_hex(std::string_view bytes);

// n bytes from the system random source; none when it fails.
std::optional<std::string> random_bytes(size_t n);

}  // namespace dure
