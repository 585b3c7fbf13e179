#include "clients/official_providers.h"

namespace dure {

const std::vector<OfficialProvider>& official_providers() {
  static const auto* table = new std::vector<OfficialProvider>{
      {"deepseek", "https://platform.deepseek.com/api_keys"},
      {"zhipu", "https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys"},
      {"kimi", "https://platform.moonshot.cn/console/api-keys"},
      {"qwen", "https://bailian.console.aliyun.com/?tab=model#/api-key"},
  };
  return *table;
}

const OfficialProvider* find_official_provider(const std::string& id) {
  for (const auto& p : official_providers())
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace dure
