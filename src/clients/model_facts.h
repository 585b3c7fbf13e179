#pragma once
// What the helper knows about the service's models, in one place for the commands and every
// writer: reasoning levels, whether thinking can be switched off, vision, context windows and the
// Claude families. The service's price list speaks first (its tags); built-in rules cover the
// rest.
#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace dure {

struct ModelFacts {
  std::vector<std::string> levels;  // of minimal, low, medium, high, xhigh, max, in that order
  bool thinking_off = false;
  bool vision = true;
  bool operator==(const ModelFacts&) const = default;
};

// The facts of the models a setup may name: the price list's where it has them, the built-in
// rules otherwise.
class ModelFactsTable {
 public:
  using Priced = std::map<std::string, ModelFacts>;
  ModelFactsTable() : ModelFactsTable(Priced{}) {}
  explicit ModelFactsTable(Priced priced);
  // The price list's facts as they come: the first question waits for them (or, when the future
  // is deferred, asks for them).
  explicit ModelFactsTable(std::shared_future<Priced> priced) : priced_(std::move(priced)) {}

  ModelFacts facts(const std::string& model) const;
  bool vision(const std::string& model) const { return facts(model).vision; }
  // The facts that came from the price list.
  const Priced& priced() const { return priced_.get(); }

 private:
  std::shared_future<Priced> priced_;
};

// The built-in rules alone.
ModelFacts built_in_model_facts(const std::string& model);

// Adds the facts of one price-list item ({"model_name", "tags"}) when its tags carry a thinking
// tag ("思考:low/high", "思考：...") with at least one known level.
void parse_model_tags(std::map<std::string, ModelFacts>& facts, const Json& item);

// The model's context window in tokens.
uint64_t context_window_for(const std::string& model);

// A model of the Claude family ("claude-..."), served through the Anthropic-style address.
bool is_claude_model(std::string_view model);

// The reference model Claude Code compares a model of a known family with; none for the
// reference itself and for models outside the families.
std::optional<std::string_view> claude_family_reference(std::string_view model);

// Whether Codex may give the model its free-form patch tool (every model but Grok's).
bool takes_freeform_patches(std::string_view model);

// The reasoning levels in the order the clients list them.
inline constexpr std::array<std::string_view, 7> kLevelOrder = {"off",  "minimal", "low", "medium",
                                                                "high", "xhigh",   "max"};
// Each level of kLevelOrder with the value a client is given for it: "none" for "off" when the
// model can switch thinking off, the level's own name when the model offers it, else nothing.
std::vector<std::pair<std::string, std::optional<std::string>>> level_walk(const ModelFacts& facts);
// The offered values of level_walk, in order.
std::vector<std::string> offered_levels(const ModelFacts& facts);
// "high" when offered, otherwise the last level offered.
std::string default_level(const ModelFacts& facts);
// Whether the model offers the level (a level name of kLevelOrder other than "off").
bool offers_level(const ModelFacts& facts, std::string_view level);

}  // namespace dure
