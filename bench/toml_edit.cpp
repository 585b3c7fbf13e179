// The layout-keeping TOML edit of a large config.toml (parse, one provider replaced, text out)
// beside a plain toml++ parse of the same text.
#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <string>

#include "clients/formats/toml_doc.h"

namespace {

// A config.toml of about `bytes` bytes in the shapes users write: comments, providers as
// sections with inline headers, MCP servers with multi-line arrays, profiles, a multi-line
// string and an array of tables. The helper's provider sits in the middle.
std::string generate_config(size_t bytes) {
  std::string out =
      "# Codex configuration\n"
      "model = \"gpt-5-codex\"\n"
      "model_provider = \"brastonvik\"\n"
      "model_reasoning_effort = \"high\"  # the default\n"
      "approval_policy = \"on-request\"\n"
      "instructions = \"\"\"\nBe brief.\nUse \"quotes\" when needed.\n\"\"\"\n\n";
  for (size_t i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "# provider number " + n + "\n[model_providers.p" + n + "]\n";
    out += "name = \"Provider " + n + "\"\n";
    out += "base_url = \"https://p" + n + ".example.invalid/v1\"  # their endpoint\n";
    out += "env_key = \"P" + n + "_API_KEY\"\nwire_api = 'chat'\n";
    out += "query_params = { \"api-version\" = \"2025-0" + std::to_string(i % 9 + 1) + "-01\" }\n";
    out += "http_headers = { X-Team = \"team " + n + "\", X-Id = \"" + n + "\" }\n\n";
    out += "[mcp_servers.s" + n +
           "]\ncommand = \"npx\"\nargs = [\n  \"-y\",  # always\n  \"server-" + n +
           "\",\n]\nenv.DEBUG = \"" + std::to_string(i % 2) + "\"\n\n";
    out += "[profiles.f" + n + "]\nmodel = \"m-" + n + "\"\nmodel_reasoning_effort = \"low\"\n\n";
    out += "[[notes]]\nwhen = 1979-05-27T07:32:00Z\ntext = '''\nnote " + n + "\n'''\n\n";
    if (i == 200) {
      out +=
          "[model_providers.brastonvik]\nname = \"Brastonvik\"\nbase_url = "
          "\"https://api.brastonvik.example/v1\"\nwire_api = \"responses\"\n"
          "experimental_bearer_token = \"sk-old\"\nrequires_openai_auth = false\n\n";
    }
  }
  return out;
}

const std::string& config() {
  static const std::string text = generate_config(1 << 20);
  return text;
}

const dure::TomlEntries& provider() {
  static const dure::TomlEntries entries = {
      {"name", dure::TomlValue::text("Brastonvik 默认")},
      {"base_url", dure::TomlValue::text("https://api.brastonvik.example/v1")},
      {"wire_api", dure::TomlValue::text("responses")},
      {"experimental_bearer_token", dure::TomlValue::text("sk-new")},
      {"requires_openai_auth", dure::TomlValue::boolean(false)},
  };
  return entries;
}

std::string edit(const std::string& text) {
  auto doc = dure::TomlDoc::parse(text);
  doc->remove({"model_providers"}, "brastonvik");
  doc->append_table({"model_providers"}, "brastonvik", provider());
  return doc->text();
}

void BM_TomlppParse(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    toml::table table = toml::parse(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LayoutEdit(benchmark::State& state) {
  const std::string& text = config();
  if (!dure::TomlDoc::parse(text).ok()) {
    state.SkipWithError("the generated config does not parse");
    return;
  }
  for (auto _ : state) {
    std::string out = edit(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same edit with the check that runs before every write (a second toml++ parse).
void BM_LayoutEditChecked(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = dure::TomlDoc::parse(text);
    doc->remove({"model_providers"}, "brastonvik");
    doc->append_table({"model_providers"}, "brastonvik", provider());
    auto out = doc->checked_text();
    if (!out.ok()) {
      state.SkipWithError("the edited text does not read back");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_TomlppParse)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LayoutEdit)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LayoutEditChecked)->Unit(benchmark::kMillisecond)->MinTime(0.5);
