// The DeepSeek Harness plug-in's script under node, with a fake plug-in context: what it posts to
// a listener that records raw requests, what it leaves alone, that a silent listener holds up
// nothing, and that the helper's endpoint (tools/dure-endpoint, from DURE_ENDPOINT) turns a
// failed turn into an agent event.
//
// The script posts to the helper's fixed port; fetch is wrapped so each post goes to the test's
// listener instead, and the address the script asked for is kept for the checks.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";

const plugin = await import(
  new URL("../../src/clients/writers/resources/da-ravud/index.js", import.meta.url)
);

const HELPER = "http://127.0.0.1:41837";
const realFetch = globalThis.fetch;
let target = null; // "http://127.0.0.1:<port>" of the listener in use
const asked = []; // the addresses the script asked for
globalThis.fetch = (address, init) => {
  asked.push(String(address));
  assert.ok(String(address).startsWith(HELPER + "/"), String(address));
  return realFetch(target + String(address).slice(HELPER.length), init);
};

// A context as the harness gives it: records each registration.
function fakeContext() {
  const on = new Map();
  const names = [];
  plugin.apply({
    on(name, listener) {
      names.push(name);
      on.set(name, listener);
    },
  });
  return { on, names };
}

// A listener on a free loopback port that keeps every request's raw bytes and answers 204, or
// never answers when `silent`.
async function recorder({ silent = false } = {}) {
  const requests = [];
  const waiting = [];
  const server = net.createServer((socket) => {
    const entry = { raw: Buffer.alloc(0), opened: Date.now(), closed: null };
    requests.push(entry);
    socket.on("data", (chunk) => {
      entry.raw = Buffer.concat([entry.raw, chunk]);
      const text = entry.raw.toString("latin1");
      const head = text.indexOf("\r\n\r\n");
      if (head < 0) return;
      const length = Number(/content-length: *(\d+)/i.exec(text.slice(0, head))?.[1] ?? 0);
      if (entry.raw.length < head + 4 + length || entry.done) return;
      entry.done = true;
      entry.head = text.slice(0, head);
      entry.body = entry.raw.subarray(head + 4, head + 4 + length);
      for (const w of waiting.splice(0)) w();
      if (!silent) socket.end("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    });
    socket.on("close", () => {
      entry.closed = Date.now();
      for (const w of waiting.splice(0)) w();
    });
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    // Waits, at most `ms`, until the test holds.
    async until(holds, ms = 60000) {
      const end = Date.now() + ms;
      while (!holds()) {
        const left = end - Date.now();
        if (left <= 0) return false;
        await new Promise((resolve) => {
          waiting.push(resolve);
          setTimeout(resolve, Math.min(left, 50));
        });
      }
      return true;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const session = { id: "s-1", header: { parentSession: "p-0" } };

describe("reports to a recording listener", () => {
  let rec;
  before(async () => {
    rec = await recorder();
    target = rec.origin;
  });
  after(() => rec.close());

  async function sent(count) {
    assert.ok(await rec.until(() => rec.requests.filter((r) => r.done).length >= count));
    return rec.requests.filter((r) => r.done);
  }

  test("registers the three notifications and nothing that can steer the harness", () => {
    assert.deepEqual(fakeContext().names, ["session/event", "agent/status", "agent/error"]);
    assert.equal(plugin.name, "da-ravud");
  });

  test("the five session events, each under its own encoded name; others send nothing", async () => {
    const { on } = fakeContext();
    const before = rec.requests.length;
    const askedBefore = asked.length;
    for (const type of ["turn/delta", "message/added", "agent/request-error", "tools/pre-execute"])
      on.get("session/event")(session, { type, data: {} });
    const types = ["turn/start", "turn/end", "tool/call", "approval/asked", "approval/decided"];
    for (const type of types) on.get("session/event")(session, { type, data: {} });
    const got = (await sent(before + 5)).slice(before);
    // The posts are asked for in the order of the reports, so with the five through, a post for
    // one of the others would have been asked for already.
    assert.equal(asked.length - askedBefore, 5);
    assert.equal(rec.requests.length, before + 5);
    const lines = got.map((r) => r.head.split("\r\n")[0]).sort();
    assert.deepEqual(
      lines,
      [
        "POST /hook?c=dsh&e=approval%2Fasked HTTP/1.1",
        "POST /hook?c=dsh&e=approval%2Fdecided HTTP/1.1",
        "POST /hook?c=dsh&e=tool%2Fcall HTTP/1.1",
        "POST /hook?c=dsh&e=turn%2Fend HTTP/1.1",
        "POST /hook?c=dsh&e=turn%2Fstart HTTP/1.1",
      ],
    );
    for (const r of got) {
      assert.match(r.head, /\r\ncontent-type: application\/json\r\n/i);
      assert.doesNotMatch(r.head, /\r\norigin:/i);
      assert.equal(r.body.toString("utf8"), '{"session":"s-1","parent":"p-0"}');
    }
    assert.ok(asked.includes(HELPER + "/hook?c=dsh&e=turn%2Fend"));
  });

  test("body members in order, values that are not texts left out", async () => {
    const { on } = fakeContext();
    const cases = [
      [
        () =>
          on.get("session/event")(session, {
            type: "turn/end",
            data: {
              outcome: "failed",
              name: "ignored outside tool calls",
              reason: { kind: "error", error: { message: "402: {\"quota\":0}", code: "QUOTA" } },
            },
          }),
        '{"session":"s-1","parent":"p-0","kind":"error","outcome":"failed","code":"QUOTA","message":"402: {\\"quota\\":0}"}',
      ],
      [
        () =>
          on.get("session/event")(
            { id: 7, header: null },
            { type: "tool/call", data: { name: "shell", reason: { kind: 3 } } },
          ),
        '{"tool":"shell"}',
      ],
      [
        () =>
          on.get("session/event")(session, {
            type: "turn/end",
            data: { reason: { kind: "error", error: { code: 1234, message: "boom" } } },
          }),
        '{"session":"s-1","parent":"p-0","kind":"error","message":"boom"}',
      ],
      [
        () => on.get("agent/status")({ agent: { session }, status: "running" }),
        '{"session":"s-1","parent":"p-0","status":"running"}',
      ],
      [
        () =>
          on.get("agent/error")({ agent: { session }, error: { code: "E1", message: { x: 1 } } }),
        '{"session":"s-1","parent":"p-0","code":"E1"}',
      ],
    ];
    for (const [fire, body] of cases) {
      const before = rec.requests.length;
      fire();
      const [r] = (await sent(before + 1)).slice(before);
      assert.equal(r.body.toString("utf8"), body);
    }
  });

  test("long texts are cut to 300 code points and stay valid JSON", async () => {
    const { on } = fakeContext();
    const before = rec.requests.length;
    // An odd start puts the 300th code unit inside a surrogate pair.
    on.get("agent/error")({
      agent: { session },
      error: { message: "a" + "\u{1F600}".repeat(399) },
    });
    on.get("session/event")(session, { type: "tool/call", data: { name: "x".repeat(400) } });
    const [emoji, tool] = (await sent(before + 2)).slice(before);
    const text = emoji.body.toString("utf8");
    assert.doesNotMatch(text, /\\u[dD][89abAB]/);
    assert.ok(!text.includes("\uFFFD"));
    const message = JSON.parse(text).message;
    assert.equal([...message].length, 300);
    assert.equal(message, "a" + "\u{1F600}".repeat(299));
    assert.equal(JSON.parse(tool.body.toString("utf8")).tool, "x".repeat(300));
  });

  test("exceptions inside a listener stay inside it", () => {
    const { on } = fakeContext();
    const hostile = {
      get id() {
        throw new Error("boom");
      },
    };
    assert.doesNotThrow(() => on.get("session/event")(hostile, { type: "turn/start" }));
    assert.doesNotThrow(() => on.get("agent/status")(null));
    assert.doesNotThrow(() => on.get("agent/error")(undefined));
    assert.doesNotThrow(() =>
      plugin.apply({
        on() {
          throw new Error("no listeners here");
        },
      }),
    );
  });
});

test("a listener that never answers holds up nothing; the post is abandoned after 1.5 s", async () => {
  const rec = await recorder({ silent: true });
  target = rec.origin;
  try {
    const { on } = fakeContext();
    const reported = Date.now();
    const returned = on.get("session/event")(session, { type: "turn/start", data: {} });
    assert.equal(returned, undefined);
    assert.ok(await rec.until(() => rec.requests[0]?.done, 60000));
    // The listener never closes: only the script's own limit ends the post.
    assert.ok(await rec.until(() => rec.requests[0].closed !== null, 60000));
    // The time limit runs from the report, connecting included.
    const held = rec.requests[0].closed - reported;
    assert.ok(held >= 1450, `closed after ${held} ms`);
  } finally {
    await rec.close();
  }
});

test("the helper's endpoint turns a failed turn into an agent event", { skip: !process.env.DURE_ENDPOINT }, async () => {
  const endpoint = spawn(process.env.DURE_ENDPOINT, ["--port", "0"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: endpoint.stdout });
  const events = [];
  let port = null;
  let woke = () => {};
  lines.on("line", (line) => {
    const j = JSON.parse(line);
    if (j.listening !== undefined) port = j.listening;
    else events.push(j);
    woke();
  });
  const waitFor = async (holds, ms) => {
    const end = Date.now() + ms;
    while (!holds() && Date.now() < end)
      await new Promise((resolve) => {
        woke = resolve;
        setTimeout(resolve, 50);
      });
    return holds();
  };
  try {
    assert.ok(await waitFor(() => port !== null, 60000), "the endpoint did not start");
    target = `http://127.0.0.1:${port}`;
    const { on } = fakeContext();
    on.get("session/event")(session, {
      type: "turn/end",
      data: { reason: { kind: "error", error: { code: "QUOTA" } } },
    });
    assert.ok(await waitFor(() => events.length > 0, 60000), "no event");
    const [event] = events;
    assert.equal(event.event, "agent");
    assert.equal(event.payload.source, "hook");
    assert.equal(event.payload.client, "dsh");
    assert.equal(event.payload.event, "turn/end");
    assert.equal(event.payload.session, "s-1");
    assert.equal(event.payload.detail, "error");
    assert.equal(event.payload.status, 402);
    assert.equal(event.payload.error, "QUOTA");
  } finally {
    endpoint.stdin.end();
    endpoint.kill();
  }
});
