/*
 * Gives tests one shared page source, built on first use from assets generated with fixed
 * settings. Lookups through get() fall back to two minimal pages; serve() uses the generated
 * assets alone.
 */
#include "support/app_pages.h"

#include <map>
#include <string>

#include "core/app_config.h"

namespace dure::test {

namespace {

class TestPages : public PageSource {
 public:
  std::optional<std::string_view> get(std::string_view path) const override {
    if (auto bytes = built_.assets.get(path)) return bytes;
    auto it = stand_ins_.find(std::string(path));
    if (it == stand_ins_.end()) return std::nullopt;
    // The view points into the map, which is not changed after construction, so it stays valid as
    // long as this object.
    return it->second;
  }
  PageResponse serve(std::string_view request_path) const override {
    return built_.assets.serve(request_path);
  }

 private:
  AppContext built_ = generated_context(settings());
  std::map<std::string, std::string> stand_ins_{{"/pet.html", "<!doctype html>"},
                                                {"/bubble.html", "<!doctype html>"}};

  static Settings settings() {
    Settings s;
    s.website_origin = "http://127.0.0.1:9";
    return s;
  }
};

}  // namespace

const PageSource& app_pages() {
  // Never deleted, so views handed out remain usable even while other statics are destroyed at
  // exit.
  static const auto* pages = new TestPages;
  return *pages;
}

}  // namespace dure::test
