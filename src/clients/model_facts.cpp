/*
 * Answers what a model can do: its thinking levels, whether thinking can be switched off, whether
 * it sees images, and how large its context is. ModelFactsTable::facts looks in the priced table
 * first and falls back to rules on the model's name. parse_model_tags fills a map of the same
 * facts from the tags of a JSON item. The level functions at the end turn such facts into the
 * choices to offer and the default one.
 */
#include "clients/model_facts.h"

#include <algorithm>

#include "platform/utf8.h"

namespace dure {

namespace {

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Family prefix -> the reference model Claude Code compares the model with.
constexpr std::pair<std::string_view, std::string_view> kClaudeFamilies[] = {
    {"claude-fable-", "claude-fable-5"},
    {"claude-opus-", "claude-opus-4-7"},
    {"claude-sonnet-", "claude-sonnet-5"},
    {"claude-haiku-", "claude-haiku-5-5"},
};

// The pieces of a text between separators, each trimmed.
std::vector<std::string> split_trimmed(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the end of the text, so "a," gives "a" and an empty piece, and an
  // empty text gives one empty piece.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    out.push_back(trim_unicode_space(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

ModelFactsTable::ModelFactsTable(Priced priced) {
  // The promise is fulfilled at once, so reading priced_ never waits for a table handed over here;
  // the shared state outlives the local promise.
  std::promise<Priced> ready;
  ready.set_value(std::move(priced));
  priced_ = ready.get_future().share();
}

ModelFacts ModelFactsTable::facts(const std::string& model) const {
  // A priced entry replaces the built-in facts whole; the two are not merged.
  if (auto it = priced().find(model); it != priced().end()) return it->second;
  return built_in_model_facts(model);
}

// The first match wins, so exact names must stay above the prefixes that cover them:
// "deepseek-v4-pro" before "deepseek", "gpt-6-sol" before "gpt-6". A name no rule knows gets low,
// medium and high.
ModelFacts built_in_model_facts(const std::string& model) {
  using L = std::vector<std::string>;
  const L lhm = {"low", "high", "max"};
  const L five = {"low", "medium", "high", "xhigh", "max"};
  if (model == "glm-5.3") return {lhm, false, false};
  if (model == "kimi-k3" || model == "glm-5.3-flash" || model == "kimi-k3.1-pro")
    return {lhm, false, true};
  if (model == "deepseek-v4-pro") return {lhm, true, false};
  if (model.starts_with("deepseek")) return {lhm, true, true};
  if (model == "grok-4.7") return {{"low", "medium", "high", "xhigh"}, false, true};
  if (model == "qwen4-max" || model == "qwen3.8-flash")
    return {{"low", "medium", "xhigh"}, false, true};
  if (model == "qwen3.8-max") return {{"low", "medium", "xhigh"}, true, true};
  if (model == "gpt-6-sol" || model == "gpt-6-luna") return {five, true, true};
  if (is_claude_model(model) || model.starts_with("gpt-6")) return {five, false, true};
  return {{"low", "medium", "high"}, false, true};
}

// The tags "思考:low/high/max, 可关思考" give the levels low, high and max, with thinking that can be
// switched off and vision on. Without a thinking tag, or with no known level in it, the map stays
// as it was.
void parse_model_tags(std::map<std::string, ModelFacts>& facts, const Json& item) {
  if (!item.is_object()) return;
  std::string model;
  if (auto it = item.find("model_name"); it != item.end() && it->is_string())
    model = it->get<std::string>();
  auto tags = item.find("tags");
  if (tags == item.end() || !tags->is_string()) return;
  const std::vector<std::string> pieces = split_trimmed(tags->get<std::string>(), ',');
  std::optional<std::string> thinking;
  for (const auto& p : pieces) {
    // The colon may be the ASCII or the full-width one; the first thinking tag found is used.
    for (std::string_view head : {std::string_view("思考:"), std::string_view("思考：")}) {
      if (p.starts_with(head)) {
        thinking = p.substr(head.size());
        break;
      }
    }
    if (thinking) break;
  }
  if (!thinking) return;
  const std::vector<std::string> parts = split_trimmed(*thinking, '/');
  ModelFacts f;
  // Levels are collected in this order, not the tag's: "max/low" becomes low, max. default_level
  // takes the last one as its fallback, so the order matters. Unknown words are dropped.
  for (const char* level : {"minimal", "low", "medium", "high", "xhigh", "max"})
    if (has(parts, level)) f.levels.push_back(level);
  if (f.levels.empty()) return;
  f.thinking_off = has(pieces, "可关思考");
  f.vision = !has(pieces, "不能看图");
  facts[model] = f;
}

uint64_t context_window_for(const std::string& model) {
  if (model.starts_with("gpt-")) return 872000;
  if (model.starts_with("grok-")) return 470000;
  if (is_claude_model(model)) return 1000000;
  static const std::map<std::string, uint64_t> kExact = {
      {"glm-5.3", 800000},     {"kimi-k3", 500000},       {"qwen4-max", 720000},
      {"qwen3.8-max", 800000}, {"qwen3.8-flash", 950000}, {"kimi-k3.1-pro", 800000}};
  // Only whole names match here: "glm-5.3" has its own size, while "glm-5.3-flash" falls through
  // to 1,024,000.
  if (auto it = kExact.find(model); it != kExact.end()) return it->second;
  return 1000 * 1024;
}

bool is_claude_model(std::string_view model) { return model.starts_with("claude-"); }

// "claude-opus-5" gives "claude-opus-4-7"; a model that is itself the reference gives nothing, and
// so does an unlisted family. The view points at constant text, so it stays valid after the call.
std::optional<std::string_view> claude_family_reference(std::string_view model) {
  for (const auto& [prefix, reference] : kClaudeFamilies) {
    if (!model.starts_with(prefix)) continue;
    if (model == reference) return std::nullopt;
    return reference;
  }
  return std::nullopt;
}

bool takes_freeform_patches(std::string_view model) { return !model.starts_with("grok"); }

// Every level of kLevelOrder gets an entry, and one the model lacks has no value. "off" is the one
// level whose value differs from its name: it becomes "none".
std::vector<std::pair<std::string, std::optional<std::string>>> level_walk(
    const ModelFacts& facts) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (std::string_view level : kLevelOrder) {
    std::optional<std::string> value;
    if (level == "off") {
      if (facts.thinking_off) value = "none";
    } else if (has(facts.levels, level)) {
      value = std::string(level);
    }
    out.emplace_back(std::string(level), std::move(value));
  }
  return out;
}

// Keeps the values, not the names, so switched-off thinking appears as "none".
std::vector<std::string> offered_levels(const ModelFacts& facts) {
  std::vector<std::string> out;
  for (auto& [level, value] : level_walk(facts))
    if (value) out.push_back(std::move(*value));
  return out;
}

// Levels low, medium and xhigh give "xhigh", the last in the list; an empty list still gives
// "high".
std::string default_level(const ModelFacts& facts) {
  if (has(facts.levels, "high")) return "high";
  return facts.levels.empty() ? std::string("high") : facts.levels.back();
}

// Looks at the levels alone; thinking_off plays no part.
bool offers_level(const ModelFacts& facts, std::string_view level) {
  return has(facts.levels, level);
}

}  // namespace dure
