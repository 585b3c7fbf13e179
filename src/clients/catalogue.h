#pragma once
// The fifteen clients the helper knows, in the order every list follows, with the operations
// that connect a client (apply), report its service keys (read), undo the helper's changes
// (restore) and bring what earlier versions wrote up to date at start-up (repair), and the traits
// that set each client apart for the rest of the helper and the pages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/writer_ops.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace dure {

struct ClientOperations {
  ApplyOp apply;
  ReadOp read;
  RestoreOp restore;
  RepairOp repair;
};

// How a desktop application is recognised on this desktop: its desktop-file ids, the class names
// of its windows (StartupWMClass, WM_CLASS) and the file names of its programs. Empty for a client
// without a build for this platform.
struct DesktopIdentity {
  std::vector<std::string> desktop_ids;  // compared exactly
  std::vector<std::string> classes;      // compared without ASCII letter case
  std::vector<std::string> executables;  // program file names, compared exactly
  bool empty() const { return desktop_ids.empty() && classes.empty() && executables.empty(); }
};

// Where the agent's reports on the "/hook" route carry the service's error of a failed turn.
enum class HookErrors {
  none,
  plugin_events,  // "turn/end" of kind "error" and "agent/error", with "message" and "code"
  stopped_turn,   // "Stop", in the last message of the turn
};

// How a client's agent reports its activity on the "/hook" route; reports of any other client
// are dropped.
struct HookTraits {
  bool reports = false;
  bool needs_session = true;  // a report naming no session is dropped
  HookErrors errors = HookErrors::none;
};

struct Client;
// Adds the image tool to a client set up by hand, in its own MCP configuration.
using GuideMcpOp =
    std::function<Status(const WriterContext& ctx, const Settings& settings, const Client& row)>;
// A client's own way to start; none means it starts as any other client does.
using LaunchOp = std::function<std::optional<Status>(const Client& row, const Settings& settings)>;

// What sets one client apart besides its files; each part of the helper reads the traits it is
// about, so that no part keeps a list of client ids of its own.
struct ClientTraits {
  std::string short_name;  // the label under its icon when the name is too long for it
  std::string launch_dir;  // a terminal client starts in this folder under home, made first
  LaunchOp launch;
  DesktopIdentity identity;
  // The client whose activity its windows show, when that is another row (the desktop app of an
  // agent that reports through the terminal one).
  std::string counts_as;
  HookTraits hooks;
  // Places in the start-up repair's context-window and image-tool steps, from 1; 0: not visited.
  int windows_order = 0;
  int image_order = 0;
  bool listed_when_missing = true;  // the clients list shows it also when it is not installed
  bool takes_official = true;       // the official-provider switch moves it when connected
  bool needs_command = false;       // installed only once its command is found as well
  std::string running_mark;         // a process with this in an argument is the client running
  GuideMcpOp guide_mcp;             // the image tool's entry of a client set up by hand
  std::string guide;                // the guide the page shows for it, when not its own id's
  std::vector<std::string> shares;  // rows that can read the same settings file
  std::string download_note;        // what to do after its download, shown beside the dock
};

struct Client {
  std::string id;
  std::string name;
  std::string about;
  // The vendor's download page; a path starting with "/" is a page of the service's website.
  std::string download;
  std::string dir;     // configuration folder, relative to the home folder
  std::string bundle;  // empty for clients that exist only as a command
  std::string cli;     // empty for clients that exist only as an application
  ApplyOp apply;
  ReadOp read;
  RestoreOp restore;
  RepairOp repair;
  // Present for the clients set up by hand; when not empty, a link that opens the client.
  std::optional<std::string> manual;
  bool multi = false;
  ClientTraits traits;
};

// The catalogue, in catalogue order: dsh, zcode, workbuddy, pi, opencode, codex, claude,
// claude-desktop, hermes, qianwen, trae, qoder, qoder-cn, cursor, ima.
const std::vector<Client>& CLIENTS();
// The row whose id is exactly the given one; none otherwise.
const Client* find_client(const std::string& id);

inline constexpr const char* kNoSuchClient = "没有这个客户端";
inline constexpr const char* kNoHome = "找不到用户目录";

// The address the download command opens for a row: a website page on the service's origin, or
// the vendor's page (never a direct installer, which is another system's here).
std::string download_address(const Client& row, const Settings& settings);

// The row's read operation with every key once; a repeated key adds its count to the first.
// The answer is kept with the stamps of the files the reader looked at and given again while
// none of them changed.
std::vector<KeyUse> read_client_keys(const Client& row, const WriterContext& ctx);
// Forgets every kept answer of read_client_keys.
void forget_read_keys();

// "sk-abcd••••wxyz" for an ASCII key of 12 bytes or more, "••••" for any other.
std::string mask_key(const std::string& key);

// One row of the clients list. `used` is the usage score. The row's traits the pages read follow
// where the row has them: "short" (its label), "guide" (the guide it shows), "shares" (rows that
// can read its settings file) and "after_download" (what to do once it is downloaded).
Json client_entry_json(const Client& row, bool installed, const std::vector<KeyUse>& keys,
                       double used);

// Replaces one row's operations until the object goes; for tests of the commands that run them.
class ScopedClientOperations {
 public:
  ScopedClientOperations(const std::string& id, ClientOperations replacement);
  ~ScopedClientOperations();
  ScopedClientOperations(const ScopedClientOperations&) = delete;
  ScopedClientOperations& operator=(const ScopedClientOperations&) = delete;

 private:
  Client* row_;
  ClientOperations saved_;
};

}  // namespace dure
