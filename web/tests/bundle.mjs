// Bundles page modules for tests that run them in Node without a browser.
import * as esbuild from "esbuild";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const src = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "src");

export async function load(modules) {
  const dir = mkdtempSync(path.join(tmpdir(), "vorn-page-"));
  const entry = path.join(dir, "entry.ts");
  writeFileSync(entry, modules.map((m, i) => `export * as m${i} from ${JSON.stringify(path.join(src, m))};`).join("\n"));
  const out = path.join(dir, "out.mjs");
  await esbuild.build({ entryPoints: [entry], outfile: out, bundle: true, format: "esm", platform: "neutral", jsx: "automatic", jsxImportSource: "preact", logLevel: "error" });
  const mod = await import(pathToFileURL(out).href);
  rmSync(dir, { recursive: true, force: true });
  return modules.map((_, i) => mod[`m${i}`]);
}
