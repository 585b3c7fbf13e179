#pragma once
// The image tests' fixture: a temporary HOME, no proxy, the fake service with a signed-in user
// who has an image key, and the image tool's process-wide state forgotten.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/api.h"
#include "fake-service/fake_service.h"
#include "fake-service/pictures.h"
#include "image/generate.h"
#include "image/tool_config.h"
#include "support/test_env.h"

namespace dure::test {

inline void clear_image_proxy_env() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(name);
  drop_shared_agent();
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_image_proxy_env();
    forget_image_tool_state();
    ASSERT_GT(service.start(), 0);
    settings = settings_for(home.path());
    settings.website_origin = service.origin();
    settings.api_base = service.api_base();
    login = service.add_user({"alice", "Alice", "AFF1", 3000000, 0});
    fake::FakeToken key;
    key.name = "DUre-生图";
    key.group = "生图";
    key_id = service.add_token("alice", key);
    image_key_text = "sk-" + service.token(key_id)->key;
  }
  void TearDown() override {
    drop_shared_agent();
    service.stop();
    forget_image_tool_state();
  }

  Result<GeneratedImages> generate(Json args, const ImageLimits& limits = {}) {
    return run_generate_image(settings, args, login, limits);
  }

  // The address of a path on the fake service.
  std::string at(const std::string& path) const { return service.origin() + path; }

  TempDir home;
  fake::FakeService service;
  Settings settings;
  std::string login;
  int64_t key_id = 0;
  std::string image_key_text;
};

}  // namespace dure::test
