// Explore against the real program: the search box from any screen, the
// window of an instrument never held with its figures from the API,
// following it, and finding it in the watch list; in English and Turkish.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Vorn, open, shutdown, hasSqlite } from "./harness.mjs";
import { clean } from "./seed.mjs";

after(shutdown);

function iso(daysBack) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() - daysBack);
  return d.toISOString().slice(0, 10);
}

// 400 daily closes of Bitcoin in dollars and of the dollar in lira, so the
// window has a year of returns and risk to show.
function seedHistory(data) {
  const rows = [];
  for (let i = 400; i >= 1; i--) {
    rows.push(`('CR','BTC','${iso(i)}',${(50000 + 40 * (400 - i) + (i % 7) * 300).toFixed(2)},'seed')`);
    rows.push(`('FX','USDTRY','${iso(i)}',${(30 + (400 - i) * 0.01).toFixed(4)},'seed')`);
  }
  const sql = `INSERT OR REPLACE INTO explore_history(market, symbol, date, close, source) VALUES ${rows.join(",")};`;
  execFileSync("sqlite3", [path.join(data, "tesk.db")], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
}

test("search from any screen, open an instrument never held, follow it, find it in the watch list", async (t) => {
  if (!hasSqlite()) {
    t.skip("no sqlite3 to write the closes into the data file");
    return;
  }
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    assert.equal((await v.api("PUT", "/api/settings/number_format", { value: "en" })).status, 200);
    seedHistory(v.data);
    const api = (await v.api("GET", "/api/explore/inst/CR/BTC")).data;
    assert.equal(api.held, false);
    assert.ok(api.returns["1Y"], "a year of returns");

    const page = await open(v);
    // From the Settings screen, by the key.
    await page.locator("nav").getByRole("link", { name: "Settings", exact: true }).click();
    await page.keyboard.press("s");
    const box = page.locator("#explore-search");
    await box.waitFor();
    await box.fill("bitcoin");
    // Two coins named Bitcoin…; the arrow keys pick the second.
    const options = page.locator("#explore-hits [role=option]");
    await options.filter({ hasText: "BTC · Bitcoin" }).waitFor();
    assert.match(await options.nth(0).textContent(), /BCH · Bitcoin Cash/);
    await clean(page, "explore-search");
    await box.press("ArrowDown");
    assert.equal(await options.nth(1).getAttribute("aria-selected"), "true");
    await box.press("Enter");
    await page.locator("[data-testid=instrument]").waitFor();
    await page.getByRole("heading", { level: 1, name: /Bitcoin/ }).waitFor();

    // The window's figures are the API's.
    const oneYear = page.locator("[data-testid=inst-returns] tbody tr", { hasText: "1Y" });
    const cells = await oneYear.locator("td").evaluateAll((els) => els.map((e) => e.textContent.trim()));
    const pctText = (x) => (x * 100).toFixed(2) + " %";
    const shown = cells[0].replace(/\s/g, " ").replace(/^\+/, "");
    assert.ok(shown.includes((api.returns["1Y"].USD * 100).toFixed(2)), `1Y in USD: ${cells[0]} vs ${pctText(api.returns["1Y"].USD)}`);
    assert.ok(await page.locator("[data-testid=inst-risk]").isVisible(), "risk figures");
    await page.locator(".chart svg").first().waitFor();
    await clean(page, "explore-instrument");

    // Follow it: it lands in the first list, made for it.
    await page.getByRole("button", { name: "Follow", exact: true }).click();
    await page.getByRole("button", { name: "Following", exact: true }).waitFor();
    const lists = (await v.api("GET", "/api/explore/lists")).data;
    assert.deepEqual(lists.map((l) => l.items), [[{ market: "CR", symbol: "BTC" }]]);

    await page.locator("nav").getByRole("link", { name: "Watch lists", exact: true }).click();
    const list = page.locator("[data-testid=watchlist]");
    await list.getByRole("heading", { name: "Favorites" }).waitFor();
    await list.getByRole("link", { name: "BTC" }).waitFor();
    await clean(page, "explore-watchlists");

    // The search now ranks it as followed, and before anything is typed.
    await page.keyboard.press("s");
    await page.locator("#explore-hits [role=option]", { hasText: "BTC" }).first().waitFor();
    assert.match(await page.locator("#explore-hits [role=option]").first().textContent(), /BTC.*followed/);
    await page.keyboard.press("Escape");
    await page.locator("#explore-search").waitFor({ state: "detached" });

    // Turkish, light theme.
    assert.equal((await v.api("PUT", "/api/settings/language", { value: "tr" })).status, 200);
    const tr = await open(v, { colorScheme: "light", locale: "tr-TR" });
    await tr.goto(`${v.base}/#/watchlists`);
    await tr.getByRole("heading", { level: 1, name: "İzleme listeleri" }).waitFor();
    await tr.locator("[data-testid=watchlist]").getByRole("heading", { name: "Favoriler" }).waitFor();
    await tr.locator("[data-testid=watchlist]").getByRole("link", { name: "BTC" }).click();
    await tr.getByRole("button", { name: "Takip ediliyor" }).waitFor();
    await tr.locator(".chart svg").first().waitFor();
    await tr.getByRole("heading", { name: "Getiriler" }).waitFor();
    await clean(tr, "explore-instrument-tr");
  } finally {
    await v.close();
  }
});
