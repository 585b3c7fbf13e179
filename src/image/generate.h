#pragma once
// The body of the tool generate_image: arguments in, one request to the service's images API,
// the pictures saved on disk, and a text with thumbnails out, or one ready-to-show error text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_http.h"
#include "image/mcp_handler.h"
#include "image/references.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

Result<GeneratedImages> run_generate_image(const Settings& settings, const Json& arguments,
                                           const std::string& login,
                                           const ImageLimits& limits = {});

// The ratio (width / height) a size text names: two finite numbers above 0 between one of the
// separators x X × * : ： /; none otherwise.
std::optional<double> parse_ratio(std::string_view text);

// The next part of a size text between separators, advancing `rest`; none after the last part.
std::optional<std::string_view> next_size_part(std::optional<std::string_view>& rest);

// The size to send for a trimmed size text and a model: the value of the model's nearest listed
// ratio, else the text as it is.
std::string choose_size(const Json& config, const std::string& model, const std::string& size);

// The multipart body of an edit request, as the pieces sent one after another: the parts' head
// lines and the pictures' own bytes (not copied).
std::vector<std::string_view> edit_request_pieces(const std::string& boundary,
                                                  const std::string& model,
                                                  const std::string& prompt,
                                                  const std::optional<std::string>& size,
                                                  const std::vector<ReferenceImage>& pictures,
                                                  std::vector<std::string>& heads);

std::string save_dir_error_text(const std::string& folder, const std::string& why);
std::string write_image_error_text(const std::string& path, const std::string& why);
// An answer body as UTF-8 (bad sequences replaced), cut to its first 200 characters.
std::string cut_error_text(std::string_view body);

// The millisecond value of a call's file names: the clock's, but always above the last one
// handed out in this process.
int64_t next_picture_millis();

}  // namespace dure
