// Edit requests and reference pictures: the multipart body on the wire, where references come
// from and what they are called, and which downloads are refused.
#include "image/references.h"

#include <sys/stat.h>

#include <thread>

#include "image_fixture.h"
#include "platform/crypto.h"
#include "support/loopback_client.h"

namespace dure::test {
namespace {

namespace fs = std::filesystem;

// Accepts one connection on 127.0.0.1, keeps the request's bytes and answers a picture.
class CaptureServer {
 public:
  explicit CaptureServer(std::string answer_body) : answer_(std::move(answer_body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CaptureServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  const std::string& request() const { return request_; }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[65536];
    while (true) {
      size_t head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t at = in.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        if (in.size() >= head_end + 4 + length) break;
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    request_ = in;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(answer_.size()) + "\r\nConnection: close\r\n\r\n" + answer_;
    send_bytes(c, out);
    ::close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::string answer_;
  std::string request_;
  std::thread thread_;
};

std::string jpeg_bytes() {
  // The smallest thing that reads as JPEG by its first bytes.
  return std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body\r\n--not-a-boundary";
}

class References : public ImageTest {};

TEST_F(References, EditBodyOnTheWireByteForByte) {
  std::string png = fake::solid_png(2, 2, 9, 9, 9);
  std::string jpeg = jpeg_bytes();
  service.set_picture(jpeg);
  fs::path odd = home.path() / "a\"b\r\nc.PNG";
  write_file(odd, png);
  CaptureServer capture(Json{{"data", {{{"b64_json", base64_standard(png)}}}}}.dump());
  Settings s = settings;
  s.api_base = capture.api_base();
  auto made =
      run_generate_image(s,
                         {{"prompt", " 改成蓝色 "},
                          {"size", "16:9"},
                          {"images", {odd.string(), at("/p/b.jpg?x=1"), at("/p/render?id=5")}}},
                         login);
  ASSERT_TRUE(made) << made.error();

  const std::string& wire = capture.request();
  size_t head_end = wire.find("\r\n\r\n");
  std::string head = wire.substr(0, head_end), body = wire.substr(head_end + 4);
  EXPECT_EQ(head.rfind("POST /v1/images/edits HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(head.find("\r\nAuthorization: Bearer " + image_key_text + "\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Expect:"), std::string::npos);
  size_t at_b = head.find("multipart/form-data; boundary=bvimg");
  ASSERT_NE(at_b, std::string::npos);
  std::string boundary = head.substr(at_b + 30, head.find("\r\n", at_b) - at_b - 30);
  EXPECT_GT(boundary.size(), 15u);
  const std::string b = "--" + boundary + "\r\n";
  std::string expected =
      b + "Content-Disposition: form-data; name=\"model\"\r\n\r\ngpt-image-2.5-1k\r\n" + b +
      "Content-Disposition: form-data; name=\"prompt\"\r\n\r\n改成蓝色\r\n" + b +
      "Content-Disposition: form-data; name=\"size\"\r\n\r\n16:9\r\n" + b +
      "Content-Disposition: form-data; name=\"image[]\"; filename=\"abc.PNG\"\r\n" +
      "Content-Type: image/png\r\n\r\n" + png + "\r\n" + b +
      "Content-Disposition: form-data; name=\"image[]\"; filename=\"b.jpg?x=1\"\r\n" +
      "Content-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n" + b +
      "Content-Disposition: form-data; name=\"image[]\"; filename=\"ref.jpg\"\r\n" +
      "Content-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n" + "--" + boundary + "--\r\n";
  EXPECT_EQ(body, expected);

  // The downloads carried nothing of the helper's own.
  for (const auto& r : service.requests())
    if (r.path.rfind("/p/", 0) == 0) {
      EXPECT_EQ(r.header("Authorization"), "") << r.target;
    }
}

TEST_F(References, OnePictureIsOnePartNamedImage) {
  fs::path pic = home.path() / "Desktop" / "x.webp";
  write_file(pic, std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16));
  auto made = generate({{"prompt", "p"}, {"images", {"~/Desktop/x.webp"}}});
  ASSERT_TRUE(made) << made.error();
  auto sent = service.requests_to("/v1/images/edits");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parts.size(), 3u);
  EXPECT_EQ(sent[0].parts[0].name, "model");
  EXPECT_EQ(sent[0].parts[1].bytes, "p");
  EXPECT_EQ(sent[0].parts[2].name, "image");
  EXPECT_EQ(sent[0].parts[2].filename, "x.webp");
  EXPECT_EQ(sent[0].parts[2].content_type, "image/webp");
  EXPECT_EQ(sent[0].parts[2].bytes, read_file(pic));
}

TEST_F(References, WhereEntriesComeFromAndWhatTheyAreCalled) {
  write_file(home.path() / "a.png", fake::solid_png(1, 1, 0, 0, 0));
  std::string big(1048577, 'b');
  write_file(home.path() / "big.png", big);
  ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(home.path() / "dir");
  auto fifo = (home.path() / "fifo").string();
  auto dir = (home.path() / "dir").string();
  auto big_path = (home.path() / "big.png").string();
  ImageLimits limits;
  limits.max_body = 1048576;

  struct Case {
    std::string entry;
    std::string name_or_error;
    bool ok;
  } cases[] = {
      {"file://" + (home.path() / "a.png").string(), "a.png", true},
      {at("/p/render?id=5"), "ref.png", true},
      {at("/p/b.jpg?x=1"), "b.jpg?x=1", true},
      {"/dev/zero", "读不了参考图 /dev/zero：不是普通文件", false},
      {fifo, "读不了参考图 " + fifo + "：不是普通文件", false},
      {dir, "读不了参考图 " + dir + "：不是普通文件", false},
      {big_path, "读不了参考图 " + big_path + "：文件超过 1 MiB", false},
      {"HTTP://x/a.png", "读不了参考图 HTTP://x/a.png：No such file or directory", false},
      {"", "读不了参考图 ：No such file or directory", false},
      {at("/p/status/404"), "下载图片失败（404）", false},
      {at("/p/status/204"), "下载图片失败（204）", false},
      {at("/p/big?bytes=2000000"), "读结果失败：内容超过 1048576 字节", false},
  };
  for (const auto& c : cases) {
    std::optional<decltype(load_reference_images(settings, {c.entry}, limits))> load;
    must_return([&] { load.emplace(load_reference_images(settings, {c.entry}, limits)); }, c.entry);
    auto& loaded = *load;
    ASSERT_EQ(loaded.ok(), c.ok) << c.entry << " " << (loaded ? "" : loaded.error());
    if (c.ok)
      EXPECT_EQ((*loaded)[0].file_name, c.name_or_error) << c.entry;
    else
      EXPECT_EQ(loaded.error(), c.name_or_error) << c.entry;
  }
  // The first failure stops the loading: the third entry is never fetched.
  service.clear_log();
  auto stopped = load_reference_images(settings, {at("/p/a.png"), "/dev/zero", at("/p/c.png")});
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(service.requests_to("/p/c.png").empty());
}

TEST_F(References, ALocalFileGoesOutOnlyWhenItIsAPicture) {
  struct Case {
    const char* name;
    std::string bytes;
    bool sent;
  } cases[] = {
      {"id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n", false},
      {"secret.png", "sk-not-a-picture", false},
      {"empty.png", "", false},
      {"fake.png", "\x89PNX\r\n\x1a\nrest", false},
      {"a.png", fake::solid_png(2, 2, 1, 2, 3), true},
      {"b.jpg", jpeg_bytes(), true},
      {"c.webp", std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16), true},
      {"d.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = home.path() / c.name;
    write_file(file, c.bytes);
    service.clear_log();
    auto made = generate({{"prompt", "p"}, {"images", {file.string()}}});
    EXPECT_EQ(service.requests_to("/v1/images/edits").size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(made) << made.error();
    } else {
      EXPECT_EQ(made ? "made" : made.error(),
                "读不了参考图 " + file.string() + "：不是图片（认 PNG、JPEG、WebP、GIF）");
    }
  }
}

TEST_F(References, ServiceAddressesStayOffLocalHosts) {
  std::string port = std::to_string(service.port());
  std::string local = "http://localhost:" + port + "/p/a.png";
  const std::string refused = "下载图片失败：不能连 ";  // then the address, "::1" or 127.0.0.1
  struct Case {
    std::string url;
    std::string error;  // the beginning of the error; empty: downloaded
  } cases[] = {
      {at("/p/a.png"), ""},  // the service's own host
      {at("/p/redirect?to=" + at("/p/a.png")), ""},
      {"file:///etc/passwd", "下载图片失败：只下载 http 和 https 的图片"},
      {"ftp://127.0.0.1/a.png", "下载图片失败：只下载 http 和 https 的图片"},
      {local, refused},
      {"http://127.0.0.2:" + port + "/p/a.png", "下载图片失败：不能连 127.0.0.2 这个地址"},
      {at("/p/redirect?to=" + local), refused},
      {at("/p/redirect?to=file:///etc/passwd"), "下载图片失败：只下载 http 和 https 的图片"},
  };
  for (const auto& c : cases) {
    auto got = download_image(settings, c.url, DownloadFor::Service);
    if (c.error.empty())
      EXPECT_TRUE(got) << c.url << " " << got.error();
    else
      EXPECT_EQ((got ? "downloaded" : got.error()).substr(0, c.error.size()), c.error) << c.url;
  }
  // An address the agent names may be local.
  EXPECT_TRUE(download_image(settings, local, DownloadFor::Caller));

  // Behind a proxy the target's addresses are looked up before the proxy is asked.
  ::setenv("HTTP_PROXY", service.origin().c_str(), 1);
  auto proxied = download_image(settings, local, DownloadFor::Service);
  clear_image_proxy_env();
  EXPECT_EQ(proxied ? "downloaded" : proxied.error(), "下载图片失败：不能连 127.0.0.1 这个地址");

  // An answer's address item goes through the same check.
  service.script("/v1/images/generations",
                 fake::Scripted::json(200, {{"data", {{{"url", local}}}}}));
  auto made = generate({{"prompt", "a"}});
  EXPECT_EQ((made ? "made" : made.error()).rfind(refused, 0), 0u);
}

TEST(AddressRule, PrivateAndLocalAddressesAreRefused) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"8.8.8.8", true},
      {"198.18.0.1", true},
      {"100.64.0.1", true},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"fc00::1", false},
      {"ff02::1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"2001:db8::1", true},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss{};
    if (inet_pton(AF_INET, c.address, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      ss.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr),
                1);
      ss.ss_family = AF_INET6;
    }
    EXPECT_EQ(is_public_address(reinterpret_cast<sockaddr*>(&ss)), c.allowed) << c.address;
  }
}

TEST(SniffExt, FromTheFirstBytes) {
  struct Case {
    std::string bytes, ext;
  } cases[] = {
      {"GIF89a....", "gif"},
      {"GIF", "gif"},
      {"GI", "png"},
      {"\xFF\xD8", "jpg"},
      {"RIFF\x01\x02\x03\x04WEBP", "webp"},
      {"RIFF\x01\x02\x03\x04WAVE", "png"},
      {"RIFF\x01\x02\x03\x04WEB", "png"},
      {"", "png"},
      {"\x89PNG", "png"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_ext(c.bytes), c.ext) << c.bytes;
}

}  // namespace
}  // namespace dure::test
