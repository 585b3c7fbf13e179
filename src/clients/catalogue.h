#pragma once
// The fifteen clients the helper knows, in the order every list follows, with the operations
// that connect a client (apply), report its service keys (read), undo the helper's changes
// (restore) and bring what earlier versions wrote up to date at start-up (repair).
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

// One row of the clients list. `used` is the usage score.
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
