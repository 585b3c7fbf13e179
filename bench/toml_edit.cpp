// The edit of config.toml as the Codex writer runs it (the layout-keeping parse, the writer's
// changes: its provider replaced in place, the top-level model settings, the image tool; then
// the text with the check that runs before every write) beside a plain toml++ parse of the same
// text, at about 10 KB, 1 MB and 10 MB.
#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include <map>
#include <string>

#include "clients/formats/toml_doc.h"
#include "clients/writers/codex.h"
#include "quick.h"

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
  bool ours = false;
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
    if (!ours && out.size() >= bytes / 2) {
      ours = true;
      out +=
          "[model_providers.brastonvik]\nname = \"Brastonvik\"\nbase_url = "
          "\"https://api.brastonvik.example/v1\"\nwire_api = \"responses\"\n"
          "experimental_bearer_token = \"sk-old\"\nrequires_openai_auth = false\n\n";
    }
  }
  return out;
}

const std::string& config(int64_t bytes) {
  static std::map<int64_t, std::string> texts;
  auto& text = texts[bytes];
  if (text.empty()) text = generate_config(static_cast<size_t>(bytes));
  return text;
}

void BM_TomlppParse(benchmark::State& state) {
  const std::string& text = config(state.range(0));
  for (auto _ : state) {
    toml::table table = toml::parse(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What codex_apply does between reading config.toml and writing it.
void BM_CodexEditChecked(benchmark::State& state) {
  const std::string& text = config(state.range(0));
  dure::WriterContext ctx;
  ctx.api = "https://api.brastonvik.example/v1";
  dure::SetupKey key;
  key.key = "sk-new";
  key.group = "国外";
  key.models = {"gpt-6.1-sol", "deepseek-v4.1-flash"};
  key.default_model = "gpt-6.1-sol";
  for (auto _ : state) {
    auto doc = dure::TomlDoc::parse(text);
    if (!doc || !dure::codex_edit_config(*doc, ctx, key)) {
      state.SkipWithError("the generated config cannot be edited");
      return;
    }
    auto out = doc->checked_text();
    if (!out) {
      state.SkipWithError("the edited text does not read back");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
  dure::bench::args(b, {10 << 10, 1 << 20, 10 << 20});
  dure::bench::min_time(b, 0.5)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_TomlppParse)->Apply(sizes);
BENCHMARK(BM_CodexEditChecked)->Apply(sizes);
