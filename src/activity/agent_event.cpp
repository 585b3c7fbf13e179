/*
 * Turns an agent event into JSON and sends it, or the inflight count, through the shell.
 */
#include "activity/agent_event.h"

namespace dure {

Json agent_event_json(const AgentEvent& e) {
  Json j = Json::object();
  j["source"] = e.source;
  j["client"] = e.client;
  j["event"] = e.event;
  // Presence decides, not content: an optional holding "" or 0 is still written.
  if (e.session) j["session"] = *e.session;
  if (e.tool) j["tool"] = *e.tool;
  if (e.model) j["model"] = *e.model;
  if (e.status) j["status"] = *e.status;
  if (e.error) j["error"] = *e.error;
  if (e.detail) j["detail"] = *e.detail;
  if (e.request) j["request"] = *e.request;
  j["at"] = e.at;
  return j;
}

void emit_agent_event(App& app, const AgentEvent& event) {
  // The shell's broadcast skips windows with outside pages (the payment window).
  try {
    app.shell.emit("agent", agent_event_json(event));
  } catch (...) {
  }
}

ShellResult emit_inflight(App& app, uint64_t count) {
  try {
    app.shell.emit("inflight", Json(count));
  } catch (const std::exception& e) {
    // Unlike emit_agent_event, this hands the exception's text to the caller; a thrown value not
    // derived from std::exception passes through.
    return ShellResult::failure(e.what());
  }
  return ShellResult::success();
}

}  // namespace dure
