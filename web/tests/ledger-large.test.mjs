// The Ledger on the large generated ledger (50,000 trades): how long the
// first page takes to show after navigation, printed rather than asserted,
// and the typed line keeping every keystroke while that ledger loads.
// The generator is built only with -DVORN_BENCH=ON; without it the test is
// skipped, saying so. VORN_GEN_LEDGER may name the generator program.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { BIN, Vorn, open, shutdown, until } from "./harness.mjs";

after(shutdown);

const top = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const TRADES = 50000;

function generator() {
  const places = [
    process.env.VORN_GEN_LEDGER,
    path.join(path.dirname(BIN), "gen_ledger"),
    path.join(top, "build-bench", "gen_ledger"),
  ];
  return places.find((p) => p && existsSync(p)) || null;
}

// Navigates inside the page and measures, in the page's own clock, until the
// first row of the Ledger is on screen.
async function firstPage(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    location.hash = "#/ledger";
    await new Promise((done) => {
      const look = () => (document.querySelector("table tr[data-kind]") ? done() : requestAnimationFrame(look));
      look();
    });
    return performance.now() - t0;
  });
}

test("the Ledger of 50,000 trades: time to its first page, and the typed line keeps every keystroke", async (t) => {
  const gen = generator();
  if (!gen) {
    t.skip("no gen_ledger program: configure with -DVORN_BENCH=ON and build gen_ledger (or set VORN_GEN_LEDGER)");
    return;
  }
  const data = mkdtempSync(path.join(tmpdir(), "vorn-large-"));
  let v = null;
  try {
    const made = spawnSync(gen, [data, "--trades", String(TRADES)], { encoding: "utf8", timeout: 600000 });
    assert.equal(made.status, 0, `gen_ledger: ${made.stderr}`);
    console.log(`[ ledger-large ] generated: ${made.stdout.trim()}`);
    v = await Vorn.start(data);
    const total = (await v.api("GET", "/api/ledger?summary=0&limit=1")).data.total;
    assert.ok(total >= TRADES, `the list holds ${total} entries`);

    const page = await open(v);
    await page.evaluate(() => (location.hash = "#/about"));
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();
    const cold = await firstPage(page);
    const times = [];
    for (let i = 0; i < 3; i++) {
      await page.evaluate(() => (location.hash = "#/about"));
      await page.getByRole("heading", { name: "About Vorn" }).waitFor();
      times.push(await firstPage(page));
    }
    const fmt = (ms) => `${Math.round(ms)} ms`;
    console.log(`[ ledger-large ] first page of ${total} entries: ${fmt(cold)} first, then ${times.map(fmt).join(", ")} (goal 300 ms)`);
    assert.equal(await page.locator("table tr[data-kind]").count() > 0, true);

    // From another screen "n" opens the typed line; typing starts at once,
    // while the Ledger is still loading, and at full speed.
    await page.evaluate(() => (location.hash = "#/about"));
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();
    const typed = "buy 10 AAPL at 150 fee 1.5 note typed quickly";
    await page.keyboard.press("n");
    await page.keyboard.type(typed);
    const line = page.getByLabel("New entry");
    await until(async () => (await line.inputValue()) === typed, 20000, `the whole line (now "${await line.inputValue()}")`);
    // Faster still: the characters as one burst of key events.
    await line.fill("");
    await page.keyboard.type(typed, { delay: 0 });
    assert.equal(await line.inputValue(), typed);
    assert.deepEqual(page.errors, [], "script errors on the large Ledger");
    await page.context().close();
  } finally {
    if (v) await v.stop();
    rmSync(data, { recursive: true, force: true });
  }
});
