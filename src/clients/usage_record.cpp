/*
 * Keeps a score and the time of its last change for each client id, stored as the pair [score,
 * last]. A call reads the record, adds a point to each running client, saves, and returns the
 * scores faded to the present. Fading is computed from `last` on demand, so clients that are not
 * running keep their stored pair unchanged.
 */
#include "clients/usage_record.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "clients/state_files.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/safe_files.h"

namespace dure {

namespace {

constexpr double kHalfLife = 1209600.0;  // 14 days in seconds

struct Usage {
  double score = 0;
  uint64_t last = 0;
};

// No part of a damaged record is kept.
std::map<std::string, Usage> read_usage(const std::filesystem::path& file) {
  StateFile f = read_state_file(file);
  if (f.state != StateRead::Ok) return {};
  Result<Json> parsed = read_outside_json(f.text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& j = *parsed;
  std::map<std::string, Usage> out;
  for (const auto& [id, value] : j.items()) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number()) return {};
    const Json& last = value[1];
    // A negative time is refused because reading it as unsigned would give a huge one.
    if (!last.is_number_unsigned() && !(last.is_number_integer() && last.get<int64_t>() >= 0))
      return {};
    out[id] = {value[0].get<double>(), last.get<uint64_t>()};
  }
  return out;
}

double fade(const Usage& u, uint64_t now) {
  // If the clock was set back, the age is 0; the unsigned subtraction would wrap otherwise.
  double age = now > u.last ? static_cast<double>(now - u.last) : 0.0;
  return std::exp2(-age / kHalfLife);
}

}  // namespace

std::map<std::string, double> update_usage(const std::filesystem::path& data_dir,
                                           const std::vector<std::string>& running) {
  const std::filesystem::path file = data_dir / "usage.json";
  std::map<std::string, Usage> record = read_usage(file);
  int64_t seconds = clock().unix_seconds();
  const uint64_t now = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;

  if (!running.empty()) {
    for (const auto& id : running) {
      // A new client starts at 0 with the present time, so its first point gives exactly 1.
      Usage& u = record.try_emplace(id, Usage{0, now}).first->second;
      // The old score must fade before `last` moves: 4 points from 14 days ago become 4 * 0.5 + 1
      // = 3.
      u.score = u.score * fade(u, now) + 1;
      u.last = now;
    }
    Json out = Json::object();
    for (const auto& [id, u] : record) {
      Json score = std::isfinite(u.score) ? Json(u.score) : Json(nullptr);
      out[id] = Json::array({score, u.last});
    }
    (void)write_private_file(file, to_json_text(out));
  }

  std::map<std::string, double> scores;
  for (const auto& [id, u] : record) scores[id] = u.score * fade(u, now);
  return scores;
}

}  // namespace dure
