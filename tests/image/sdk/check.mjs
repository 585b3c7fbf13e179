// The image tool through the MCP SDK client: it lists the one tool and calls generate_image;
// the answer is a text and an image item, and the picture is saved byte for byte.
//   node check.mjs --endpoint <dure-endpoint> --fake-service <fake-service>
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { args, start, CALL_OPTIONS } from "./harness.mjs";

const { endpoint, "fake-service": fakeService } = args();
const run = await start({ endpoint, fakeService });
let failed = false;
try {
  const { tools } = await run.client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["generate_image"]);
  assert.deepEqual(Object.keys(tools[0].inputSchema.properties),
    ["prompt", "images", "model", "size", "resolution", "save_dir"]);

  const result = await run.client.callTool(
    { name: "generate_image", arguments: { prompt: "一只猫" } }, undefined, CALL_OPTIONS);
  assert.equal(result.isError, undefined, JSON.stringify(result));
  assert.deepEqual(result.content.map((c) => c.type), ["text", "image"]);
  const image = result.content[1];
  assert.deepEqual(Object.keys(image), ["type", "data", "mimeType"]);
  assert.equal(image.mimeType, "image/jpeg");
  assert.equal(Buffer.from(image.data, "base64").subarray(0, 2).toString("hex"), "ffd8");

  const folder = join(run.home, "Brastonvik", "图片");
  const files = readdirSync(folder);
  assert.equal(files.length, 1);
  assert.match(files[0], /^bv-\d{13}-1\.png$/);
  assert.ok(result.content[0].text.includes(join(folder, files[0])), result.content[0].text);
  const served = Buffer.from(await (await fetch(`${run.origin}/p/picture.png`)).arrayBuffer());
  assert.ok(readFileSync(join(folder, files[0])).equals(served), "saved picture differs");
  console.log("ok   the SDK client lists generate_image and calls it");
} catch (e) {
  failed = true;
  console.error("FAIL", e);
} finally {
  await run.stop();
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
