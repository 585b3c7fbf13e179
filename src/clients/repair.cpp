/*
 * Brings the files of already connected clients up to date in four steps: level expressions,
 * context windows, old hooks and image tool entries. What each step does to a client comes from
 * the hooks in its catalogue row, and a hook that is not set skips that client. Problems go to the
 * report callback as lines of text and do not stop the pass. repair_clients holds the client files
 * lock around the whole pass, while run_repair_pass takes none itself. The image step also keeps a
 * list in "mcp-filled" of the clients it has finished with.
 */
#include "clients/repair.h"

#include <algorithm>
#include <cstdio>

#include "clients/catalogue.h"
#include "clients/client_lock.h"
#include "clients/connect.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// The ids of the rows a step visits, in the order of their places in it (each row names its
// place). Expressions and hooks follow the catalogue.
std::vector<std::string> visit_order(int ClientTraits::*place) {
  // A place of 0 or less leaves the row out. Places 2, 0 and 1 give the third row and then the
  // first; rows with equal places keep catalogue order because the sort is stable.
  std::vector<const Client*> rows;
  for (const Client& row : CLIENTS())
    if (row.traits.*place > 0) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [place](const Client* a, const Client* b) {
    return a->traits.*place < b->traits.*place;
  });
  std::vector<std::string> ids;
  for (const Client* row : rows) ids.push_back(row->id);
  return ids;
}

using Problems = std::vector<std::string>;

std::string joined(const Problems& problems) {
  std::string out;
  for (const auto& p : problems) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

const RepairOp& repair_of(const std::string& id) {
  const Client* row = find_client(id);
  // An unknown id gets this operation with no hooks set, so callers test the hook alone. It is
  // static because a reference to it is returned.
  static const RepairOp kNone;
  return row ? row->repair : kNone;
}

// Step A.
void fix_expressions(const WriterContext& ctx, const RepairReport& report) {
  for (const Client& row : CLIENTS()) {
    if (!row.repair.expressions) continue;
    if (Status done = row.repair.expressions(ctx); !done)
      report(row.name + " 的档位表达式没修好：" + done.error());
  }
}

// Step B.
void fix_context_windows(const WriterContext& ctx, const RepairReport& report) {
  // Gathered over the clients and reported as one line, whereas fix_expressions reports a line per
  // client.
  Problems problems;
  for (const std::string& id : visit_order(&ClientTraits::windows_order)) {
    const RepairOp& op = repair_of(id);
    if (!op.windows) continue;
    for (std::string& problem : op.windows(ctx)) problems.push_back(std::move(problem));
  }
  if (!problems.empty()) report("上下文没改过来：" + joined(problems));
}

// Step C.
void fix_legacy_hooks(const WriterContext& ctx, const RepairReport& report) {
  Problems problems;
  for (const Client& row : CLIENTS()) {
    if (!row.repair.hooks) continue;
    if (Status done = row.repair.hooks(ctx); !done)
      problems.push_back(row.id + "：" + done.error());
  }
  if (!problems.empty()) report("老钩子没摘干净：" + joined(problems));
}

bool client_has_keys(const WriterContext& ctx, const std::string& id) {
  const Client* row = find_client(id);
  return row && !read_client_keys(*row, ctx).empty();
}

// Step D. The image tool is added whether it is switched on or off: the switch only decides
// whether the endpoint offers it.
void fill_image_entries(const WriterContext& ctx, const fs::path& data_dir,
                        const RepairReport& report) {
  // An id in this list is not filled again, so an entry the user removes afterwards stays removed.
  std::vector<std::string> filled = read_mcp_filled(data_dir);
  const size_t before = filled.size();
  // Every entry is looked for before any installer runs.
  std::vector<bool> present;
  const std::vector<std::string>& order = image_tool_clients();
  for (const std::string& id : order) {
    const RepairOp& op = repair_of(id);
    // Pushes a value even when there is no hook, so that present[i] always belongs to order[i].
    present.push_back(op.image_present && op.image_present(ctx));
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[i];
    const RepairOp& op = repair_of(id);
    if (!op.image_install) continue;
    if (std::find(filled.begin(), filled.end(), id) != filled.end()) continue;
    // A client without keys is passed over and not recorded, so it is considered again once it is
    // connected.
    if (!client_has_keys(ctx, id)) continue;
    // An entry that is already there counts as done without running the installer, and its id is
    // recorded below.
    Status done = present[i] ? Status() : op.image_install(ctx);
    if (!done) {
      report("生图工具没补上 " + id + "：" + done.error());
      // The id is not recorded, so the next pass tries this client again.
      continue;
    }
    filled.push_back(id);
  }
  // The list only grows here, so comparing sizes is enough to tell whether it changed. A failed
  // write is not reported; the ids are then considered again on the next pass.
  if (filled.size() != before) (void)write_mcp_filled(data_dir, filled);
}

}  // namespace

const std::vector<std::string>& image_tool_clients() {
  static const auto* ids = new std::vector<std::string>(visit_order(&ClientTraits::image_order));
  return *ids;
}

std::vector<std::string> read_mcp_filled(const fs::path& data_dir) {
  std::vector<std::string> ids;
  auto bytes = read_file_bytes(data_dir / "mcp-filled");
  // Both a failed read and a file without content to give answer an empty list, which makes each
  // client a candidate again.
  if (!bytes || !*bytes) return ids;
  std::string_view text = **bytes;
  size_t start = 0;
  // "a\r\nb" gives "a" and "b"; a carriage return is dropped just before a newline, not at the end
  // of the text. The "<=" lets a final newline yield one more, empty id, and an empty file yields
  // a single empty one.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ids;
}

Status write_mcp_filled(const fs::path& data_dir, const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    // Newlines go between ids and not after the last, so reading the text back adds no empty id.
    if (!text.empty()) text += '\n';
    text += id;
  }
  return write_private_file(data_dir / "mcp-filled", text);
}

void run_repair_pass(const WriterContext& ctx, const fs::path& data_dir,
                     const RepairReport& report) {
  fix_expressions(ctx, report);
  fix_context_windows(ctx, report);
  fix_legacy_hooks(ctx, report);
  fill_image_entries(ctx, data_dir, report);
}

void repair_clients(App& app) {
  auto dir = app_data_dir(app.settings);
  // Without a home or a data directory there is nothing to repair and no place for the lock, so
  // the pass is skipped silently.
  if (app.settings.home.empty() || !dir.path) return;
  // Takes turns with applies and restores in this and other processes.
  const ClientFilesLock lock(*dir.path);
  run_repair_pass(writer_context(app.settings), *dir.path,
                  [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

}  // namespace dure
