#pragma once
// The command table and its dispatcher: every page call of a helper command comes through
// invoke_handler. Each feature declares each of its commands once, in a CommandSet: the name,
// whether it runs on the main thread or as a task, the type of each argument, and the body.
// Arguments are checked against the table before a body runs, so a body can read them without
// further checks.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/bridge/page_access.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace dure {

enum class CommandKind { Sync, Async };

enum class ArgType {
  Text,
  Bool,
  Int,     // a JSON integer (5.0 is a type error)
  UInt,    // a JSON integer that is not negative
  Number,  // any JSON number
  IntList,
  TextList,
  TextListList,
  TextOrNull,  // may also be absent
  IntOrNull,   // may also be absent
  Record,      // a JSON object, checked further by the owner's validator
  RecordList,  // a JSON array of objects (or of field arrays), checked by the owner's validator
};

// Checks a record argument, which the dispatcher has already found to be an object; fails with
// the detail of the argument error.
using RecordCheck = std::function<Status(const Json& value)>;

struct ArgSpec {
  std::string key;
  ArgType type;
  std::string record;  // Record, RecordList: the record type named in a type error
  RecordCheck check;   // Record, RecordList: the owner's check of each record, if any
};

struct CommandCall {
  App& app;
  std::string window;  // label of the calling window
  const Json& args;    // already checked against the table

  const std::string& text(const std::string& key) const {
    return args.at(key).get_ref<const std::string&>();
  }
  bool flag(const std::string& key) const { return args.at(key).get<bool>(); }
  int64_t integer(const std::string& key) const { return args.at(key).get<int64_t>(); }
  uint64_t unsigned_integer(const std::string& key) const { return args.at(key).get<uint64_t>(); }
  double number(const std::string& key) const { return args.at(key).get<double>(); }
  std::optional<std::string> optional_text(const std::string& key) const;
  std::optional<int64_t> optional_integer(const std::string& key) const;
};

using CommandBody = std::function<Reply(CommandCall&)>;

struct CommandDef {
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;
};

// The table: every command the features declared, each feature's in its own order.
const std::vector<CommandDef>& command_defs();

// A command as its feature declares it: the definition and the body side by side.
struct Command {
  CommandDef def;
  CommandBody body;
};

class Dispatcher;

// One feature's commands, each written once. A feature defines its set at namespace scope:
//   const CommandSet kShellCommands{
//       {{"copy", CommandKind::Sync, {{"text", ArgType::Text}}}, [](CommandCall& c) { ... }},
//   };
// The definitions join the table as the program starts; the build links every object of the
// layers, so every program that links the app has the whole table, also one that never installs
// a body. The table is complete before any Dispatcher is made.
class CommandSet {
 public:
  CommandSet(std::initializer_list<Command> commands);
  // Gives the dispatcher the bodies of this set.
  void install(Dispatcher& dispatcher) const;

 private:
  std::vector<std::pair<std::string, CommandBody>> bodies_;
};

class Dispatcher {
 public:
  explicit Dispatcher(App& app);

  // Installs the body of a command of the table. Installing a name outside the table, or one
  // twice, is a programming error and throws.
  void install(const std::string& name, CommandBody body);
  // Installs the body of every command declared in this program.
  void install_all();
  bool has_body(const std::string& name) const;

  // One call from a page. False when the name is not in the table (exact match); otherwise the
  // call is answered exactly once through respond: before return for a synchronous command,
  // from a task for an asynchronous one.
  bool invoke_handler(const std::string& window, const std::string& name, Json args,
                      Responder respond);

  // One call waited for, as the command-line tool, benchmarks and tests make it: known is false
  // when the name is not in the table; reply is none when no answer came within the limit (a
  // later answer is dropped safely).
  struct WaitedReply {
    bool known = false;
    std::optional<Reply> reply;
  };
  WaitedReply invoke_and_wait(const std::string& window, const std::string& name, Json args,
                              std::chrono::milliseconds limit);

  // Checks the arguments of a call against the table; fails with the argument error text.
  Status check_args(const CommandDef& def, const Json& args) const;

 private:
  Reply run(const CommandDef& def, const std::string& window, const Json& args);

  App& app_;
  std::map<std::string, const CommandDef*> defs_;
  std::map<std::string, CommandBody> bodies_;
};

// Fails with the detail of an argument error for a value that is not of the type ("invalid
// type: string \"x\", expected a boolean"); record names the type a record must be. The owners'
// record checks use it for their fields.
Status check_arg_value(const Json& value, ArgType type, const std::string& record = {});

// A body's answer from what it computed: the value (null for a Status) or the error text.
inline Reply reply_of(const Status& s) { return s ? Reply::of(nullptr) : Reply::fail(s.error()); }
template <class T>
Reply reply_of(const Result<T>& r) {
  return r ? Reply::of(Json(*r)) : Reply::fail(r.error());
}

}  // namespace dure
