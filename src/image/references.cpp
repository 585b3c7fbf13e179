/*
 * Collects the pictures an image request refers to, from web addresses and local files, into
 * memory, with a file name for each. load_reference_images takes the entries in order and stops at
 * the first failure, so the caller gets either all pictures or one error text. Addresses go
 * through download_image, which follows redirects itself so that each hop's scheme and host are
 * examined anew; other entries are read as local files and must look like a picture. When the
 * download is for DownloadFor::Service, hosts other than the service's own must have public
 * addresses.
 */
#include "image/references.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "account/api.h"
#include "platform/url.h"

namespace dure {

namespace {

constexpr int kMaxRedirects = 10;

std::string read_error(const std::string& path, const std::string& why) {
  return "读不了参考图 " + path + "：" + why;
}

// A whole regular file of at most `cap` bytes. Opened without blocking, so a FIFO cannot hold the
// thread; devices, folders and the like are refused before anything is read.
Result<std::string> read_regular_file(const std::string& path, uint64_t cap) {
  // c_str() would end at the zero byte, and open would then take a shorter path than the one
  // named.
  if (path.find('\0') != std::string::npos)
    return Result<std::string>::fail(read_error(path, std::strerror(EINVAL)));
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Result<std::string>::fail(read_error(path, std::strerror(errno)));
  struct stat st {};
  std::string why;
  // Asks the open descriptor, not the path, so the file that is judged is the one that gets read.
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "不是普通文件";
  } else if (static_cast<uint64_t>(st.st_size) > cap) {
    // Whole MiB, rounded down: the default cap of 209715200 gives 200.
    why = "文件超过 " + std::to_string(cap / 1048576) + " MiB";
  }
  std::string bytes;
  if (why.empty()) {
    // The size has passed the cap by now; bytes the file gains after fstat are not read.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;  // the file shrank meanwhile: what is there
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!why.empty()) return Result<std::string>::fail(read_error(path, why));
  return bytes;
}

// The final "/"-separated component of an entry, skipping empty and "." components; none for "..",
// "/", "." or an empty text.
std::optional<std::string> final_component(const std::string& text) {
  // Walks back from the end, one component at a time. For "a/b/./" it meets an empty part, then
  // ".", and returns "b".
  size_t end = text.size();
  while (end > 0) {
    size_t start = text.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (part == "..") return std::nullopt;
      return part;
    }
    // The first component has no separator before it, and start - 1 would wrap around.
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

bool is_address_entry(const std::string& text) {
  return text.size() > 6 && (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0);
}

// Turns "[::1]" into "::1", the form getaddrinfo takes; a host without brackets comes back
// unchanged.
std::string without_brackets(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string host_of(const std::string& origin) {
  auto u = parse_url(origin);
  return u ? without_brackets(u->host) : std::string();
}

// With a proxy the connection goes to the proxy, so the target's addresses are looked up here.
std::optional<std::string> refuse_by_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // A failed lookup refuses the host as well, with the resolver's message as the reason.
  if (rc != 0 || !res) return std::string(gai_strerror(rc));
  std::optional<std::string> refused;
  // One address that is not public is enough to refuse the host, and the walk stops there.
  for (addrinfo* a = res; a && !refused; a = a->ai_next)
    if (!is_public_address(a->ai_addr))
      refused = "不能连 " + address_text(a->ai_addr) + " 这个地址";
  ::freeaddrinfo(res);
  return refused;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000, 8) || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) ||
             in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0xE0000000, 4));
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
      return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    return !(IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
             IN6_IS_ADDR_MULTICAST(&a) || (a.s6_addr[0] & 0xFE) == 0xFC);
  }
  return false;
}

// "png" is also the answer for bytes that match nothing, so it alone does not prove a PNG;
// is_picture checks the signature for that case.
std::string sniff_image_ext(std::string_view b) {
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xD8)
    return "jpg";
  if (b.size() >= 3 && b.substr(0, 3) == "GIF") return "gif";
  return "png";
}

bool is_picture(std::string_view bytes) {
  return sniff_image_ext(bytes) != "png" || bytes.starts_with("\x89PNG\r\n\x1a\n");
}

Result<std::string> download_image(const Settings& settings, const std::string& address,
                                   DownloadFor who, const ImageLimits& limits) {
  auto fail = [](const std::string& why) {
    return Result<std::string>::fail("下载图片失败：" + why);
  };
  // One deadline covers the whole redirect chain: with 300 s allowed, a hop that starts after 100
  // s gets the remaining 200 s.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  // The service's own hosts may be local (a local run, a test); any other host of its answer may
  // not.
  const std::string own_hosts[] = {host_of(website_origin(settings)),
                                   host_of(settings.api_base.openai())};
  std::string url = address;
  // Hop 0 is the address itself, so up to 11 requests are made; ten redirects are followed, and an
  // eleventh ends in the failure below the loop.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
      return fail("只下载 http 和 https 的图片");
    TransferOptions options = image_transfer_options(limits);
    options.plain_http_anywhere = true;
    std::string host = without_brackets(parsed->host);
    if (who == DownloadFor::Service && host != own_hosts[0] && host != own_hosts[1]) {
      if (options.proxy) {
        if (auto refused = refuse_by_lookup(host)) return fail(*refused);
      } else {
        options.allow_address = is_public_address;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the remainder is zero or negative; the transfer is given at least 1 ms.
    options.timeout = std::max(left, std::chrono::milliseconds(1));
    TransferRequest request;
    request.url = url;
    TransferOutcome out = transfer_once(request, options);
    if (out.status == 0) return fail(out.error);
    if (!out.error.empty()) return Result<std::string>::fail(read_failure_text(out.error));
    bool redirect = out.status == 301 || out.status == 302 || out.status == 303 ||
                    out.status == 307 || out.status == 308;
    // A redirect status without a location falls through and is reported as a failure with its
    // number.
    if (redirect && !out.location.empty()) {
      url = out.location;
      continue;
    }
    if (out.status != 200)
      return Result<std::string>::fail("下载图片失败（" + std::to_string(out.status) + "）");
    return std::move(out.body);
  }
  return fail("跳转超过 " + std::to_string(kMaxRedirects) + " 次");
}

Result<std::vector<ReferenceImage>> load_reference_images(const Settings& settings,
                                                          const std::vector<std::string>& entries,
                                                          const ImageLimits& limits) {
  std::vector<ReferenceImage> out;
  for (const auto& entry : entries) {
    Result<std::string> bytes = std::string();
    if (is_address_entry(entry)) {
      bytes = download_image(settings, entry, DownloadFor::Caller, limits);
    } else {
      std::string path = entry.rfind("file://", 0) == 0 ? entry.substr(7) : entry;
      const std::string local = expand_tilde(path, settings.home).string();
      bytes = read_regular_file(local, limits.max_body);
      // Any readable file could be named here (a key file too): only a picture leaves the
      // machine.
      if (bytes && !is_picture(*bytes))
        bytes = Result<std::string>::fail(read_error(local, "不是图片（认 PNG、JPEG、WebP、GIF）"));
    }
    if (!bytes) return Result<std::vector<ReferenceImage>>::fail(bytes.error());
    auto name = final_component(entry);
    // A last component with a dot is kept as the name, such as "cat.png"; for an entry ending in
    // "/view" that holds a JPEG the name is "ref.jpg".
    std::string file_name =
        name && name->find('.') != std::string::npos ? *name : "ref." + sniff_image_ext(*bytes);
    // The name has to be made before this, since sniffing reads the bytes that are moved out here.
    out.push_back({std::move(file_name), std::move(*bytes)});
  }
  return out;
}

}  // namespace dure
