#pragma once
// Reference pictures: read from local files or downloaded, named for the edit request; the
// download of pictures the service answers by address; a picture's extension from its bytes.
#include <string>
#include <vector>

#include "image/image_http.h"
#include "platform/result.h"
#include "platform/settings.h"

struct sockaddr;

namespace dure {

struct ReferenceImage {
  std::string file_name;
  std::string bytes;
};

// One per entry, in order; the first failure's text ends the loading. Entries starting with
// "http://" or "https://" are downloaded; every other entry is a local path ("file://" cut off,
// "~/" expanded) that must name a regular file of at most the body cap holding a picture.
Result<std::vector<ReferenceImage>> load_reference_images(const Settings& settings,
                                                          const std::vector<std::string>& entries,
                                                          const ImageLimits& limits = {});

// Whom a download is for.
enum class DownloadFor {
  Caller,   // an address the agent named: any http or https host
  Service,  // an address in the service's answer: no local or private addresses
};

// The body of a 200 answer, following at most 10 redirects, over http or https only; no header of
// the helper's own goes out. The texts: "下载图片失败：{}", "下载图片失败（{}）", "读结果失败：{}".
Result<std::string> download_image(const Settings& settings, const std::string& address,
                                   DownloadFor who, const ImageLimits& limits = {});

// "webp", "jpg", "gif" or "png" from the first bytes; "png" for anything else.
std::string sniff_image_ext(std::string_view bytes);
// Whether the bytes begin as a picture does: WebP, JPEG or GIF by the tests above, PNG by its
// eight-byte signature.
bool is_picture(std::string_view bytes);

// Whether an address may be reached for the service's picture addresses: not loopback, private
// (RFC 1918, unique-local), link-local, multicast or unspecified.
bool is_public_address(const sockaddr* address);

}  // namespace dure
