/*
 * Base64, SHA-256, hex and random bytes, with OpenSSL doing the hashing and the random numbers.
 * Both encoders share encode64 and differ in alphabet and padding; the decoder takes the standard
 * alphabet alone. Binary results travel as std::string and may hold zero bytes.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>

namespace dure {

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps a byte such as 0xFF at 255; a signed char would spread its
  // sign over the other bits of v.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left gives two digits, two bytes give three. "M" is 0x4D, so v is 0x4D0000 and the
  // digits are 19 and 16: "TQ", or "TQ==" when padded.
  if (rest > 0) {
    uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

int value64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_url(std::string_view bytes) { return encode64(bytes, kUrlAlphabet, false); }

std::string base64_standard(std::string_view bytes) {
  return encode64(bytes, kStandardAlphabet, true);
}

std::optional<std::string> decode_base64_standard(std::string_view text) {
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Padding may be left out, but if present it must complete a group of four: "TQ" and "TQ=="
  // decode, "TQ=" does not.
  if (pad > 0 && text.size() % 4 != 0) return std::nullopt;
  std::string_view digits = text.substr(0, text.size() - pad);
  // A single digit over carries 6 bits, too few for a byte.
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    int v = value64(c);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, as fewer than 8 are still waiting when a digit
    // is added. After "TQ" four zero bits remain; "TR" leaves 0001 and is refused below.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over past the last byte must be zero, so every text decodes one way only.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Gives the 32 raw bytes of the digest; to_hex turns them into 64 characters.
std::string sha256_bytes(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string to_hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> random_bytes(size_t n) {
  std::string out(n, '\0');
  // On failure the caller gets none, never the zero-filled buffer.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return std::nullopt;
  return out;
}

}  // namespace dure
