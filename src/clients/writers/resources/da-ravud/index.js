// Reports this agent's task progress (start, tool call, waiting for approval, finished, error) to the DUre helper on this computer, so that its character follows along.
// Sends only session ids, event types, tool names and error codes and messages; never prompts, tool arguments or replies.
// Never waits for an answer, and never lets an error escape into the harness.
// Registers no listener of the kind that can change the harness's behaviour ("agent/request-error", "tools/pre-execute").

export const name = "da-ravud";

const REPORT_ADDRESS = "http://127.0.0.1:41837/hook?c=dsh&e=";
const REPORT_TIMEOUT_MS = 1500;
const TEXT_LIMIT = 300;
const SESSION_EVENTS = new Set([
  "turn/start",
  "turn/end",
  "tool/call",
  "approval/asked",
  "approval/decided",
]);

// The value at the path, or undefined where the way is not an object.
function at(value, ...path) {
  for (const key of path) {
    if (value === null || (typeof value !== "object" && typeof value !== "function")) {
      return undefined;
    }
    value = value[key];
  }
  return value;
}

// Only texts are sent, and only their first 300 characters. The cut counts code points, so it
// never leaves half of a surrogate pair behind.
function limited(value) {
  if (typeof value !== "string") return undefined;
  if (value.length <= TEXT_LIMIT) return value;
  let out = "";
  let count = 0;
  for (const ch of value) {
    if (count === TEXT_LIMIT) break;
    out += ch;
    count += 1;
  }
  return out;
}

function report(event, session, fields) {
  const body = {};
  for (const [key, value] of [
    ["session", at(session, "id")],
    ["parent", at(session, "header", "parentSession")],
    ...fields,
  ]) {
    const text = limited(value);
    if (text !== undefined) body[key] = text;
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REPORT_TIMEOUT_MS);
  if (typeof timer.unref === "function") timer.unref();
  Promise.resolve()
    .then(() =>
      fetch(REPORT_ADDRESS + encodeURIComponent(event), {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
        signal: controller.signal,
      }),
    )
    .then((answer) => answer.body?.cancel())
    .catch(() => {})
    .finally(() => clearTimeout(timer));
}

// A listener whose exceptions stay here.
function quiet(listener) {
  return (...args) => {
    try {
      listener(...args);
    } catch {
      // The harness goes on as if nothing had been reported.
    }
  };
}

function onSessionEvent(session, event) {
  const type = at(event, "type");
  if (!SESSION_EVENTS.has(type)) return;
  const data = at(event, "data");
  report(type, session, [
    ["kind", at(data, "reason", "kind")],
    ["outcome", at(data, "outcome")],
    ["tool", type === "tool/call" ? at(data, "name") : undefined],
    ["code", at(data, "reason", "error", "code")],
    ["message", at(data, "reason", "error", "message")],
  ]);
}

function onAgentStatus(update) {
  report("agent/status", at(update, "agent", "session"), [["status", at(update, "status")]]);
}

function onAgentError(failure) {
  report("agent/error", at(failure, "agent", "session"), [
    ["code", at(failure, "error", "code")],
    ["message", at(failure, "error", "message")],
  ]);
}

export function apply(ctx) {
  const listeners = [
    ["session/event", onSessionEvent],
    ["agent/status", onAgentStatus],
    ["agent/error", onAgentError],
  ];
  for (const [notification, listener] of listeners) {
    try {
      ctx.on(notification, quiet(listener));
    } catch {
      // A harness that refuses a listener runs without that report.
    }
  }
}
