/*
 * Collects command definitions and bodies while the program starts, and later runs commands by
 * name with checked arguments. Each CommandSet enters its definitions in a process-wide table; a
 * Dispatcher indexes that table when built, and install_all then hands it the bodies. A call looks
 * up the definition, checks the arguments against it, and runs the body either on the caller's
 * thread or on a pool thread. Failed checks and standard exceptions come back as failed replies
 * through the same responder as results.
 */
#include "core/dispatcher.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/tasks.h"

namespace dure {

namespace {
// The answer of an asynchronous call when the system gives no thread to run it.
constexpr char kNoTaskThread[] = "DUre 开不了新的线程，稍后再试";
}  // namespace

namespace {

// Filled as the program starts, before main: neither is changed after that.
std::vector<CommandDef>& table() {
  // A function-local static exists from its first use, so sets defined in different source files
  // can register in whatever order their constructors run.
  static auto* defs = new std::vector<CommandDef>;
  return *defs;
}

std::vector<const CommandSet*>& sets() {
  static auto* all = new std::vector<const CommandSet*>;
  return *all;
}

}  // namespace

CommandSet::CommandSet(std::initializer_list<Command> commands) {
  for (const Command& command : commands) {
    table().push_back(command.def);
    bodies_.emplace_back(command.def.name, command.body);
  }
  // The raw pointer is kept for install_all, so a set must stay at its address for as long as
  // dispatchers may be filled from it.
  sets().push_back(this);
}

void CommandSet::install(Dispatcher& dispatcher) const {
  for (const auto& [name, body] : bodies_) dispatcher.install(name, body);
}

const std::vector<CommandDef>& command_defs() { return table(); }

std::optional<std::string> CommandCall::optional_text(const std::string& key) const {
  auto it = args.find(key);
  // A missing key and an explicit null mean the same here. A value of another type makes get
  // throw, which run turns into a failed reply.
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> CommandCall::optional_integer(const std::string& key) const {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

Dispatcher::Dispatcher(App& app) : app_(app) {
  // These point into the table's vector. A CommandSet constructed later could make it reallocate
  // and leave them dangling, so the sets must exist before the first Dispatcher. If a name is
  // defined twice, the later definition wins.
  for (const auto& d : command_defs()) defs_[d.name] = &d;
}

void Dispatcher::install(const std::string& name, CommandBody body) {
  // Bodies can be installed only for defined commands and only once, so a second install_all on
  // the same dispatcher throws if a set has commands.
  if (!defs_.count(name)) throw std::logic_error("no such command: " + name);
  if (bodies_.count(name)) throw std::logic_error("command installed twice: " + name);
  bodies_[name] = std::move(body);
}

void Dispatcher::install_all() {
  for (const CommandSet* set : sets()) set->install(*this);
}

bool Dispatcher::has_body(const std::string& name) const { return bodies_.count(name) > 0; }

namespace {

// How a JSON value is named in a type error: "invalid type: <this>, expected ...".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: {
      double d = v.get<double>();
      std::string s = v.dump();
      // A finite number printed without a point or exponent gets ".0", so the message cannot show
      // it as an integer. Non-finite values are dumped as null and stay that way.
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string mismatch(const Json& v, const std::string& expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// True for signed and unsigned storage alike, which is why the Int and UInt checks each add a
// range test.
bool is_int(const Json& v) { return v.is_number_integer(); }

std::string expected_struct(const std::string& record) {
  return record.empty() ? "struct" : "struct " + record;
}

bool may_be_absent(ArgType t) { return t == ArgType::TextOrNull || t == ArgType::IntOrNull; }

}  // namespace

Status check_arg_value(const Json& v, ArgType t, const std::string& record) {
  switch (t) {
    case ArgType::Text:
      if (!v.is_string()) return Status::fail(mismatch(v, "a string"));
      return {};
    case ArgType::Bool:
      if (!v.is_boolean()) return Status::fail(mismatch(v, "a boolean"));
      return {};
    case ArgType::Int:
      if (!is_int(v)) return Status::fail(mismatch(v, "i64"));
      // Unsigned storage can exceed the signed range: 9223372036854775807 passes,
      // 9223372036854775808 is refused before a body could read it as int64_t.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return Status::fail("invalid value: integer `" + v.dump() + "`, expected i64");
      return {};
    case ArgType::UInt:
      if (!is_int(v)) return Status::fail(mismatch(v, "usize"));
      // Only signed storage can hold a negative number, so -1 is refused while a signed 5 passes.
      if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
        return Status::fail("invalid value: integer `" + v.dump() + "`, expected usize");
      return {};
    case ArgType::Number:
      // Integers count as numbers too, so 3 is accepted as well as 3.5.
      if (!v.is_number()) return Status::fail(mismatch(v, "f64"));
      return {};
    case ArgType::IntList:
      if (!v.is_array()) return Status::fail(mismatch(v, "a sequence"));
      for (const auto& e : v)
        if (auto checked = check_arg_value(e, ArgType::Int); !checked) return checked;
      return {};
    case ArgType::TextList:
      if (!v.is_array()) return Status::fail(mismatch(v, "a sequence"));
      for (const auto& e : v)
        if (auto checked = check_arg_value(e, ArgType::Text); !checked) return checked;
      return {};
    case ArgType::TextListList:
      if (!v.is_array()) return Status::fail(mismatch(v, "a sequence"));
      for (const auto& e : v)
        if (auto checked = check_arg_value(e, ArgType::TextList); !checked) return checked;
      return {};
    case ArgType::TextOrNull:
      if (!v.is_null() && !v.is_string()) return Status::fail(mismatch(v, "a string or null"));
      return {};
    case ArgType::IntOrNull:
      if (v.is_null()) return {};
      // Shares the Int check, so the range limit applies here too, but a wrong type is reported as
      // expecting i64, without mention of null.
      return check_arg_value(v, ArgType::Int);
    case ArgType::Record:
      if (!v.is_object()) return Status::fail(mismatch(v, expected_struct(record)));
      return {};
    case ArgType::RecordList:
      // A record may also come as the array of its fields in order; the owner's check reads it.
      if (!v.is_array()) return Status::fail(mismatch(v, "a sequence"));
      for (const auto& e : v)
        if (!e.is_object() && !e.is_array())
          return Status::fail(mismatch(e, expected_struct(record)));
      return {};
  }
  return {};
}

// Stops at the first failing argument in the order of the definition. Keys the definition does not
// list are ignored, and arguments that are not an object count as having no keys.
Status Dispatcher::check_args(const CommandDef& def, const Json& args) const {
  auto arg_error = [&](const std::string& key, const std::string& detail) {
    return Status::fail("invalid args `" + key + "` for command `" + def.name + "`: " + detail);
  };
  for (const auto& spec : def.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    if (!value) {
      // An absent optional argument also skips its own check, whereas an explicit null goes on to
      // it.
      if (may_be_absent(spec.type)) continue;
      return arg_error(spec.key, "command " + def.name + " missing required key " + spec.key);
    }
    if (auto checked = check_arg_value(*value, spec.type, spec.record); !checked)
      return arg_error(spec.key, checked.error());
    if (spec.check) {
      // The owner's check sees one record at a time in a record list, but the whole value for
      // other types, lists included.
      if (spec.type == ArgType::RecordList) {
        for (const auto& e : *value)
          if (auto checked = spec.check(e); !checked) return arg_error(spec.key, checked.error());
      } else if (auto checked = spec.check(*value); !checked) {
        return arg_error(spec.key, checked.error());
      }
    }
  }
  return {};
}

Reply Dispatcher::run(const CommandDef& def, const std::string& window, const Json& args) {
  // Checking comes before the body runs, so a body may rely on its required keys being present
  // with the declared types.
  if (auto checked = check_args(def, args); !checked) return Reply::fail(checked.error());
  auto body = bodies_.find(def.name);
  if (body == bodies_.end()) return Reply::fail(command_not_found_text(def.name));
  CommandCall call{app_, window, args};
  try {
    // Standard exceptions end here as failed replies; otherwise one thrown on a pool thread would
    // leave the caller without an answer.
    return body->second(call);
  } catch (const std::exception& e) {
    return Reply::fail(e.what());
  }
}

// Returns false only for an unknown name, and then respond has not been called. A synchronous
// command has already answered when this returns; another may answer before or after.
bool Dispatcher::invoke_handler(const std::string& window, const std::string& name, Json args,
                                Responder respond) {
  auto it = defs_.find(name);
  if (it == defs_.end()) return false;
  const CommandDef& def = *it->second;
  if (def.kind == CommandKind::Sync) {
    respond(run(def, window, args));
    return true;
  }
  // The task takes respond by move, so this copy is what remains to answer with when no thread can
  // be had.
  Responder refused = respond;
  // The task holds def by reference, which works because definitions live in the process-wide
  // table, and it holds this, so the dispatcher must outlive its running tasks. Window and
  // arguments are owned by the task.
  if (!TaskPool::spawn([this, &def, window, args = std::move(args), respond = std::move(respond)] {
        respond(run(def, window, args));
      }))
    refused(Reply::fail(kNoTaskThread));
  return true;
}

Dispatcher::WaitedReply Dispatcher::invoke_and_wait(const std::string& window,
                                                    const std::string& name, Json args,
                                                    std::chrono::milliseconds limit) {
  // Shared with the responder, which may still run after a wait that gave up.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Reply> reply;
  };
  auto slot = std::make_shared<Slot>();
  WaitedReply out;
  // The mutex must not be held during this call: a synchronous command runs the responder on this
  // same thread, and locking again would deadlock.
  out.known = invoke_handler(window, name, std::move(args), [slot](const Reply& r) {
    std::lock_guard<std::mutex> l(slot->mu);
    slot->reply = r;
    slot->cv.notify_all();
  });
  if (!out.known) return out;
  std::unique_lock<std::mutex> l(slot->mu);
  // The predicate is tested before waiting, so a reply that is already there returns at once. On a
  // timeout known is true and reply stays empty, while the command itself keeps running.
  if (slot->cv.wait_for(l, limit, [&] { return slot->reply.has_value(); }))
    out.reply = std::move(slot->reply);
  return out;
}

}  // namespace dure
