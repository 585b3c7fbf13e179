// tools/call through the MCP SDK client, the fake service answering one 1024 x 1024 PNG at once:
// median and 99th percentile of the whole call, next to the fake's own time for the images
// request, and the difference (what the helper adds: key, request, saving, thumbnail, framing).
//   node tools_call.mjs --endpoint <dure-endpoint> --fake-service <fake-service> --calls N
import { args, start, CALL_OPTIONS } from "../../tests/image/sdk/harness.mjs";

const a = args();
const calls = Math.min(Number(a.calls || 100), 1000);
const run = await start({ endpoint: a.endpoint, fakeService: a["fake-service"] });
const pct = (xs, p) => {
  const s = [...xs].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
try {
  await fetch(`${run.origin}/__fake/picture`, {
    method: "POST",
    body: JSON.stringify({ width: 1024, height: 1024 }),
  });
  // One call first: the image key is looked up once per login.
  await run.client.callTool({ name: "generate_image", arguments: { prompt: "warm-up" } }, undefined, CALL_OPTIONS);
  const skip = (await (await fetch(`${run.origin}/__fake/image-micros`)).json()).length;
  const total = [];
  const deadline = Date.now() + 120000;
  for (let i = 0; i < calls && Date.now() < deadline; i++) {
    const t0 = performance.now();
    const r = await run.client.callTool({ name: "generate_image", arguments: { prompt: `cat ${i}` } }, undefined, CALL_OPTIONS);
    total.push(performance.now() - t0);
    if (r.isError) throw new Error(r.content[0].text);
  }
  const fake = (await (await fetch(`${run.origin}/__fake/image-micros`)).json()).slice(skip).map((u) => u / 1000);
  const row = (label, xs) => console.log(`${label.padEnd(26)} median ${pct(xs, 50).toFixed(2).padStart(8)} ms   p99 ${pct(xs, 99).toFixed(2).padStart(8)} ms`);
  console.log(`tools/call of generate_image, ${total.length} calls, the fake answering a 1024 x 1024 PNG`);
  row("whole call (SDK client)", total);
  row("the fake's own time", fake);
  console.log(`difference                 median ${(pct(total, 50) - pct(fake, 50)).toFixed(2).padStart(8)} ms   p99 ${(pct(total, 99) - pct(fake, 99)).toFixed(2).padStart(8)} ms`);
} finally {
  await run.stop();
}
