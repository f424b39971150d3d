// Runs the built program on a temporary data folder and a free port, and
// drives Debian's Chromium against it: one browser for every browser test.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, rmSync, chmodSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.join(here, "..", "..");

export const BIN = process.env.VORN_BIN || path.join(top, "build-test", "vorn");
export const SHOTS = process.env.VORN_SHOTS || path.join(path.dirname(BIN), "screenshots");
export const CHROMIUM = process.env.VORN_CHROMIUM || "/usr/bin/chromium";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for `check` to give a true value, polling; fails after `ms`.
export async function until(check, ms = 15000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A folder whose xdg-open does nothing, put first on PATH: the program
// offers to open a browser when it has no window, and a test must not.
function quietPath() {
  const dir = mkdtempSync(path.join(tmpdir(), "vorn-bin-"));
  const f = path.join(dir, "xdg-open");
  writeFileSync(f, "#!/bin/sh\nexit 0\n");
  chmodSync(f, 0o755);
  return dir;
}

export class Vorn {
  constructor(data, port) {
    this.data = data;
    this.port = port;
    this.base = `http://127.0.0.1:${port}`;
    this.proc = null;
    this.key = null;
    this.log = "";
  }

  // Starts the program on a fresh data folder (or the one given).
  static async start(data) {
    const v = new Vorn(data || mkdtempSync(path.join(tmpdir(), "vorn-data-")), await freePort());
    v.own = !data;
    await v.run();
    return v;
  }

  async run() {
    const keyFile = path.join(this.data, "session.key");
    rmSync(keyFile, { force: true });
    // The public price sources are pointed at a closed local port: a test never reaches the internet.
    const env = { VORN_WEB_SOURCES: "http://127.0.0.1:9", ...process.env, VORN_DATA: this.data, VORN_PORT: String(this.port), VORN_BROWSER: "1" };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    this.bin = this.bin || quietPath();
    env.PATH = `${this.bin}:${env.PATH}`;
    // The program keeps running on its own: leaks at its stop are not this test's.
    env.ASAN_OPTIONS = "detect_leaks=0:abort_on_error=1";
    this.proc = spawn(BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    this.proc.stdout.on("data", (d) => (this.log += d));
    this.proc.stderr.on("data", (d) => (this.log += d));
    const exited = new Promise((r) => this.proc.once("exit", r));
    this.exited = exited;
    await until(() => {
      if (this.proc.exitCode !== null) throw new Error(`vorn ended at start:\n${this.log}`);
      if (!existsSync(keyFile)) return false;
      const [port, key] = readFileSync(keyFile, "utf8").trim().split(/\s+/);
      if (port !== String(this.port) || !key) return false;
      this.key = key;
      return true;
    }, 60000, "session.key");
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      const t = setTimeout(() => this.proc.kill("SIGKILL"), 10000);
      await this.exited;
      clearTimeout(t);
    }
    this.proc = null;
  }

  async close() {
    await this.stop();
    if (this.own) rmSync(this.data, { recursive: true, force: true });
    if (this.bin) rmSync(this.bin, { recursive: true, force: true });
  }

  // One API request as the page's own window would send it.
  async api(method, p, body) {
    const res = await fetch(this.base + p, {
      method,
      headers: { "X-Vorn-Key": this.key, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let data = text;
    try {
      data = JSON.parse(text);
    } catch {
      // not JSON: kept as text
    }
    return { status: res.status, data };
  }

  // Whether this build has a handler for a route: a route without one
  // answers a bare "not found".
  async has(method, p, body) {
    const r = await this.api(method, p, body);
    return !(r.status === 404 && r.data && r.data.error === "not found" && !r.data.code);
  }
}

// Playwright gives the browser a fresh profile folder of its own each launch.
let browser = null;

export async function launch() {
  if (browser) return browser;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return browser;
}

export async function shutdown() {
  if (browser) await browser.close();
  browser = null;
}

// A new page opened the way the window opens it: through /open/<secret>.
// Script errors on the page are collected in page.errors.
// `before(page)` runs before the first load (to set up stand-in answers).
export async function open(vorn, { colorScheme = "dark", locale = "en-US", before } = {}) {
  const b = await launch();
  const context = await b.newContext({ colorScheme, locale, viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e.stack || e)));
  page.on("console", (m) => {
    // A failed request shows as a console error too; those are the API's
    // answers, which the tests look at themselves.
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) page.errors.push(m.text());
  });
  if (before) await before(page);
  await page.goto(`${vorn.base}/open/${vorn.key}`);
  await page.waitForSelector("#app[data-ready='1']");
  return page;
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `page-${name}.png`), fullPage: true });
}

const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The serious and critical accessibility violations of the page as it is.
export async function axe(page) {
  await page.evaluate(AXE + ";0");
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  return found;
}

// Answers API requests from `table` in place of the server ("GET /api/x" ->
// {status, body} or a function of the request and its JSON body); others
// reach the real server. Gives the list of requests answered.
export async function standIn(page, table) {
  const seen = [];
  await page.route("**/api/**", async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const key = `${req.method()} ${url.pathname}`;
    const entry = table[key];
    if (!entry) return route.continue();
    let body = null;
    try {
      body = req.postData() ? JSON.parse(req.postData()) : null;
    } catch {
      body = req.postData();
    }
    seen.push({ key, body, query: url.search });
    const a = typeof entry === "function" ? entry(body, url) : entry;
    // {status, body} gives a status of its own; anything else is the answer.
    const wrapped = a && typeof a === "object" && typeof a.status === "number" && "body" in a;
    await route.fulfill({ status: wrapped ? a.status : 200, contentType: "application/json", body: JSON.stringify(wrapped ? a.body : a) });
  });
  return seen;
}

// Whether the sqlite3 command is here: the tests type prices and rates with it.
export function hasSqlite() {
  try {
    execFileSync("sqlite3", ["-version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}
