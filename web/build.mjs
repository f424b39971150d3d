// Bundles the page into app/web/ (app.js and app.css beside index.html).
import * as esbuild from "esbuild";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, "..", "app", "web");

await esbuild.build({
  entryPoints: { app: path.join(here, "src", "main.tsx") },
  outdir: out,
  bundle: true,
  minify: process.env.VORN_PAGE_DEBUG !== "1",
  sourcemap: false,
  // The desktop window's engine (WebKitGTK) and Chromium both take ES2020.
  target: ["es2020"],
  format: "iife",
  jsx: "automatic",
  jsxImportSource: "preact",
  legalComments: "none",
  logLevel: "warning",
});
