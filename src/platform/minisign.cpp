/*
 * Reads minisign public keys and signatures and checks data against them with libsodium. Parsing
 * only tests the layout and copies the fields out; a parsed signature proves nothing until a
 * verify function has succeeded, and that includes its trusted comment. Both verify functions
 * begin with check_key, which starts libsodium and compares the key ids, and end in
 * check_signature. They differ in where the bytes come from: one takes them from memory, the other
 * reads a file piece by piece.
 */
#include "platform/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/crypto.h"
#include "platform/safe_files.h"

namespace dure {

namespace {

bool sodium_ready() {
  static std::once_flag once;
  static bool ok = false;
  // sodium_init returns 1 when libsodium was already started elsewhere in the process, so only a
  // negative result is a failure.
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

// The lines of a text without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. A final line end adds no empty line:
  // "a\nb\n" gives two lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix, so cutting off its length leaves exactly the comment that was
// signed.
constexpr std::string_view kTrusted = "trusted comment: ";

// Copies N bytes without checking, so callers must first make sure that from holds that many.
template <size_t N>
void copy_into(std::array<uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::string decoded;
  // Two forms are accepted: the key file's own text, or that whole text in Base64 once more.
  // Anything not starting with the comment prefix is taken for the second.
  if (!text.starts_with(kUntrusted)) {
    auto file = decode_base64_standard(text);
    if (!file) return Result<MinisignKey>::fail("the public key is not Base64");
    decoded = std::move(*file);
    // From here text views decoded, which therefore has to live as long as the lines do.
    text = decoded;
  }
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return Result<MinisignKey>::fail("the public key is not a minisign public-key file");
  auto raw = decode_base64_standard(lines[1]);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Result<MinisignKey>::fail("the public key is not an Ed25519 minisign key");
  MinisignKey key;
  copy_into(key.id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  using R = Result<MinisignSignature>;
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The count is exact once trailing empty lines are gone, so an extra line of text makes the
  // signature invalid.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return R::fail("not a minisign signature");
  auto raw = decode_base64_standard(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return R::fail("malformed signature line");
  MinisignSignature sig;
  // "ED" signs the BLAKE2b hash of the data, "Ed" the data itself; the verify functions choose
  // their message by this flag.
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") == 0)
    sig.prehashed = false;
  else
    return R::fail("unknown signature algorithm");
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64_standard(lines[3]);
  if (!global || global->size() != 64) return R::fail("malformed global signature");
  copy_into(sig.global_signature, *global);
  return sig;
}

namespace {

Status check_signature(const MinisignKey& key, const MinisignSignature& sig,
                       const unsigned char* message, size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return Status::fail("signature verification failed");
  // The trusted comment is bound to the signature by the global signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  // The signed message is the 64 raw signature bytes followed by the comment, so a comment of 20
  // bytes makes 84.
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return Status::fail("trusted comment verification failed");
  return {};
}

Status check_key(const MinisignKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return Status::fail("libsodium could not start");
  // The id is just a label that anyone can write. It gives a clearer error for a wrong key, and
  // the proof comes from check_signature.
  if (sig.key_id != key.id) return Status::fail("signed with another key");
  return {};
}

}  // namespace

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                       std::string_view data) {
  if (auto s = check_key(key, sig); !s) return s;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_signature(key, sig, bytes, data.size());
  // The digest must have the full 64 bytes: BLAKE2b mixes the output length into the hash, so
  // another length would give unrelated bytes and no signature would match.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
  return check_signature(key, sig, digest, sizeof digest);
}

Status verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file, uint64_t max_bytes) {
  if (auto s = check_key(key, sig); !s) return s;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Status::fail(system_error_text(errno));
  struct stat st;
  // Asked of the open descriptor rather than the path, so the answer is about the very file that
  // is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Status::fail("not a regular file within the size limit");
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;
  std::vector<unsigned char> buf(1 << 16);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close can change errno.
      int e = errno;
      ::close(fd);
      return Status::fail(system_error_text(e));
    }
    if (n == 0) break;
    // The file may grow after fstat, so the bytes really read are counted against the limit as
    // well.
    total += static_cast<uint64_t>(n);
    if (total > max_bytes) {
      ::close(fd);
      return Status::fail("the file grew past the size limit");
    }
    // A prehashed signature needs just one buffer of memory whatever the file size. The other kind
    // gathers the whole file, up to max_bytes, because the verify call takes its message in one
    // piece.
    if (sig.prehashed)
      crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
    else
      whole.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
  ::close(fd);
  if (!sig.prehashed)
    return check_signature(key, sig, reinterpret_cast<const unsigned char*>(whole.data()),
                           whole.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_signature(key, sig, digest, sizeof digest);
}

}  // namespace dure
