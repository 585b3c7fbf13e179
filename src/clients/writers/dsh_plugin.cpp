#include "clients/writers/dsh_plugin.h"

#include <unistd.h>

#include <cerrno>

#include "clients/config_files.h"
#include "clients/dsh_files.h"
#include "clients/dsh_plugin_files.h"
#include "clients/writers/dsh.h"
#include "clients/writers/kit.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// The home folder as an absolute path: the link target must be absolute, and the removals
// check their paths against it.
fs::path absolute_home(const fs::path& home) {
  std::error_code ec;
  fs::path absolute = fs::absolute(home, ec);
  return (ec ? home : absolute).lexically_normal();
}

fs::path link_path(const fs::path& profile) {
  return profile / "node_modules" / "@local" / "da-ravud";
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A symbolic link whose target names the plug-in folder (the same text or the same components).
bool links_to(const fs::path& link, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return false;
  const fs::path target = fs::read_symlink(link, ec);
  return !ec && target == folder;
}

// Whatever stands at the link path goes: a file or link by itself, a folder with its content
// (inside the home folder only). Failures are left for the link creation to report.
void clear_link_path(const fs::path& home, const fs::path& link) {
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) remove_tree_below(home, link);
}

Status install_into_profile(const WriterContext& ctx, const fs::path& home, const fs::path& folder,
                            const fs::path& profile) {
  const fs::path link = link_path(profile);
  if (Status made = create_folders(link.parent_path(), 0777); !made)
    return Status::fail(file_failure_text(link.parent_path(), kCannotWrite, made.error()));
  if (!links_to(link, folder)) {
    clear_link_path(home, link);
    if (::symlink(folder.c_str(), link.c_str()) != 0)
      return Status::fail(file_failure_text(link, kCannotWrite, system_error_text(errno)));
  }

  const fs::path manifest = profile / "package.json";
  const std::string note = dsh_package_json_note(profile.filename().string());
  return with_dsh_lock(
      manifest,
      [&]() -> Status {
        Result<Json> root = load_json_config(manifest, "{}");
        if (!root) return Status::fail(root.error());
        if (!root->is_object()) return Status::fail(note);
        Json& settings = object_member(object_member(*root, "dsh"), "profile");
        auto bundles = settings.find("bundles");
        if (bundles == settings.end() || !bundles->is_array()) return Status::fail(note);
        bool listed = false;
        for (const Json& b : *bundles) listed = listed || b == kDshPluginPackage;
        if (!listed) bundles->push_back(kDshPluginPackage);
        object_member(*root, "dependencies")[std::string(kDshPluginPackage)] =
            "link:" + folder.string();
        return save_json_config(manifest, *root, ctx);
      },
      *ctx.clock);
}

// Takes the plug-in out of a package.json that names it. When the result is the file as it was
// before the first connection, that file's very text comes back.
Status remove_from_manifest(const WriterContext& ctx, const fs::path& manifest) {
  return with_dsh_lock(
      manifest,
      [&]() -> Status {
        Result<Json> root = load_json_config(manifest, "{}");
        if (!root) return Status::fail(root.error());
        const Json::json_pointer bundles_at("/dsh/profile/bundles");
        if (root->contains(bundles_at) && root->at(bundles_at).is_array()) {
          Json& bundles = root->at(bundles_at);
          for (auto it = bundles.begin(); it != bundles.end();)
            it = *it == kDshPluginPackage ? bundles.erase(it) : std::next(it);
        }
        std::optional<std::string> clean = clean_backup_text(ctx, manifest);
        Result<Json> before = clean ? parse_json_text(*clean) : Result<Json>::fail("");
        if (root->is_object()) {
          auto deps = root->find("dependencies");
          if (deps != root->end() && deps->is_object()) {
            deps->erase(std::string(kDshPluginPackage));
            // An object the plug-in's entry alone brought in goes with it; one the user had stays.
            const bool had_deps = before && before->is_object() && before->contains("dependencies");
            if (deps->empty() && !had_deps) root->erase(deps);
          }
        }
        if (before && *before == *root) return write_config_file(manifest, *clean, ctx);
        return save_json_config(manifest, *root, ctx);
      },
      *ctx.clock);
}

}  // namespace

std::string_view dsh_plugin_index_js() { return dsh_plugin_files::index_js; }
std::string_view dsh_plugin_package_json() { return dsh_plugin_files::package_json; }
std::string_view dsh_plugin_patch() { return dsh_plugin_files::cordis_patch_yml; }

fs::path dsh_plugin_folder(const fs::path& home) { return absolute_home(home) / ".dsh/da-ravud"; }

std::string dsh_package_json_note(const std::string& profile) {
  return "配置档 " + profile + " 的 package.json 格式不认识";
}

Status install_dsh_plugin(const WriterContext& ctx) {
  const fs::path home = absolute_home(ctx.home);
  const fs::path folder = dsh_plugin_folder(home);
  if (Status made = create_folders(folder, 0777); !made)
    return Status::fail(file_failure_text(folder, kCannotWrite, made.error()));
  // Each file is placed whole: a harness starting meanwhile reads the old file or the new one.
  const std::pair<const char*, std::string_view> files[] = {
      {"index.js", dsh_plugin_index_js()},
      {"package.json", dsh_plugin_package_json()},
      {"cordis.patch.yml", dsh_plugin_patch()},
  };
  for (const auto& [name, bytes] : files) {
    Result<bool> placed = place_file_atomically(folder / name, bytes, 0644);
    if (!placed)
      return Status::fail(file_failure_text(folder / name, kCannotWrite, placed.error()));
  }

  std::error_code ec;
  fs::directory_iterator it(dsh_profiles_folder(home), ec);
  if (ec)
    return Status::fail(
        file_failure_text(dsh_profiles_folder(home), kCannotRead, system_error_text(ec.value())));
  bool done = false;
  std::optional<std::string> first_error;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path profile = it->path();
    if (profile.filename() == "node_modules" || !is_regular(profile / "package.json")) continue;
    Status installed = install_into_profile(ctx, home, folder, profile);
    if (installed) {
      done = true;
    } else if (!first_error) {
      first_error = installed.error();
    }
  }
  if (done) return {};
  if (first_error) return Status::fail(*first_error);
  return Status::fail(std::string(kDshNoProfile));
}

Status remove_dsh_plugin(const WriterContext& ctx) {
  const fs::path home = absolute_home(ctx.home);
  std::error_code ec;
  fs::directory_iterator it(dsh_profiles_folder(home), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path profile = it->path();
    const fs::path manifest = profile / "package.json";
    Result<std::string> text = read_config_text(manifest, "");
    if (text && text->find(kDshPluginPackage) != std::string::npos) {
      if (Status removed = remove_from_manifest(ctx, manifest); !removed) return removed;
    }
    const fs::path link = link_path(profile);
    clear_link_path(home, link);
    ::rmdir(link.parent_path().c_str());
    ::rmdir(link.parent_path().parent_path().c_str());
  }
  remove_tree_below(home, dsh_plugin_folder(home));
  return {};
}

}  // namespace dure
