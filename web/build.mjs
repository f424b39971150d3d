// Bundles the page into app/web/ (app.js and app.css beside index.html).
import * as esbuild from "esbuild";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { readdirSync, rmSync } from "node:fs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, "..", "app", "web");

// Chunks of an earlier build would stay behind beside the new ones.
for (const f of readdirSync(out)) if (/^chunk-.*\.js$/.test(f)) rmSync(path.join(out, f));

await esbuild.build({
  entryPoints: { app: path.join(here, "src", "main.tsx") },
  outdir: out,
  bundle: true,
  minify: process.env.VORN_PAGE_DEBUG !== "1",
  sourcemap: false,
  // The desktop window's engine (WebKitGTK) and Chromium both take ES2020.
  target: ["es2020"],
  // Modules split in chunks: ECharts comes only when a chart is drawn.
  format: "esm",
  splitting: true,
  chunkNames: "chunk-[hash]",
  jsx: "automatic",
  jsxImportSource: "preact",
  legalComments: "none",
  logLevel: "warning",
});
