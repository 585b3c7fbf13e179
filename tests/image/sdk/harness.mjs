// Starts the fake service and dure-endpoint (signed in as the fake's demo user, in a temporary
// HOME) and connects the MCP SDK client to the endpoint. Shared by the check and the benchmark.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

async function sdk() {
  try {
    const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
    const { StreamableHTTPClientTransport } = await import(
      "@modelcontextprotocol/sdk/client/streamableHttp.js");
    return { Client, StreamableHTTPClientTransport };
  } catch {
    throw new Error('the MCP SDK is missing: run "npm ci" in tests/image/sdk (scripts/setup does)');
  }
}

export function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1];
  return out;
}

// Resolves with the first lines of a child's standard output that satisfy `done`.
function readLines(child, done, what) {
  return new Promise((resolve, reject) => {
    const lines = [];
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 20000);
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (done(lines)) {
        clearTimeout(timer);
        resolve(lines);
      }
    });
    child.on("exit", (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

export async function start({ endpoint, fakeService }) {
  const { Client, StreamableHTTPClientTransport } = await sdk();
  const home = mkdtempSync(join(tmpdir(), "dure-mcp-"));
  const children = [];
  const env = { ...process.env };
  for (const name of ["ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"])
    delete env[name];

  const fake = spawn(fakeService, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  children.push(fake);
  const fakeLines = await readLines(fake, (l) => l.length >= 3, "fake-service");
  const origin = fakeLines[0].split(" ")[1];
  const login = fakeLines[2].split(" ")[1];

  const dataHome = join(home, ".local", "share");
  mkdirSync(join(dataHome, "ai.brastonvik.helper"), { recursive: true, mode: 0o700 });
  writeFileSync(join(dataHome, "ai.brastonvik.helper", "session"), login, { mode: 0o600 });
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: dataHome,
    DURE_LOGIN_STORE: "file",
    DURE_WEBSITE_ORIGIN: origin,
    DURE_API_BASE: `${origin}/v1`,
  });
  const ep = spawn(endpoint, ["--port", "0", "--stay"], { env, stdio: ["ignore", "pipe", "inherit"] });
  children.push(ep);
  const epLines = await readLines(ep, (l) => l.some((x) => x.includes("listening")), "dure-endpoint");
  const port = JSON.parse(epLines.find((x) => x.includes("listening"))).listening;

  const client = new Client({ name: "dure-check", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
  await client.connect(transport);

  return {
    home,
    origin,
    client,
    async stop() {
      await client.close().catch(() => {});
      for (const c of children) c.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The call options of the agents: a request may take up to 300 s.
export const CALL_OPTIONS = { timeout: 300000 };
