// The Benchmarks, asset-group, Review and fees screens against the real
// program on the small ledger of seed.mjs: every figure shown is the API's,
// privacy hides amounts but not percentages, and Turkish reads.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { open, shutdown, until } from "./harness.mjs";
import { withLedger, clean, iso, pctText, moneyText, HIDDEN } from "./seed.mjs";

after(shutdown);

function sql(data, text) {
  execFileSync("sqlite3", [path.join(data, "tesk.db")], { input: text, stdio: ["pipe", "ignore", "pipe"] });
}

// A rising index every day of the seeded range, stored as the history keeps it.
function seedSeries(v) {
  const rows = [];
  for (let back = 120; back >= 1; back--) rows.push(`('BENCH','BIST100','${iso(back)}',${1000 + 2 * (120 - back)})`);
  sql(v.data, `INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES ${rows.join(",")};`);
}

test("the four screens show the API's figures", async (t) => {
  await withLedger(t, async (v) => {
    seedSeries(v);
    const from = iso(100);
    const page = await open(v);

    // Benchmarks: the range picker's 3M start is what the page asks for.
    await page.locator("nav summary", { hasText: "Analysis" }).click();
    await page.getByRole("link", { name: "Benchmarks" }).click();
    await page.getByRole("heading", { name: "Benchmarks", level: 1 }).waitFor();
    await page.getByRole("button", { name: "3M" }).click();
    await page.locator("[data-testid=bench-table] tbody tr[data-id=BIST100] [data-figure=end]").waitFor();
    const asked = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("/api/benchmark?")).pop());
    const q = new URL(asked).search;
    const c = (await v.api("GET", `/api/benchmark${q}`)).data;
    assert.equal(c.ok, true, JSON.stringify(c));
    const bist = c.benchmarks.find((b) => b.id === "BIST100");
    const row = page.locator("[data-testid=bench-table] tr[data-id=BIST100]");
    assert.equal((await row.locator("[data-figure=pct]").textContent()).trim(), pctText(bist.pct));
    assert.equal((await row.locator("[data-figure=end]").textContent()).trim(), moneyText(bist.end_value, "TRY"));
    assert.equal((await page.locator("[data-figure=you-pct]").textContent()).trim(), pctText(c.you.pct));
    assert.equal((await page.locator("[data-figure=end-value]").textContent()).trim(), moneyText(c.end_value, "TRY"));
    // A series without values says so instead of a figure.
    const gold = c.benchmarks.find((b) => b.id === "GOLD");
    assert.equal(gold.missing, "history");
    await clean(page, "benchmarks");

    // Privacy hides the amounts and keeps the percentages.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    await page.waitForFunction(() => document.querySelector("[data-figure=end-value]")?.textContent.includes("\u2022"));
    assert.equal((await row.locator("[data-figure=end]").textContent()).trim(), `${HIDDEN} TRY`);
    assert.equal((await row.locator("[data-figure=pct]").textContent()).trim(), pctText(bist.pct));
    await page.getByRole("button", { name: "Show amounts" }).click();

    // The US stocks group: its window's figures are the API's.
    await page.getByLabel("Part of the portfolio").selectOption("us");
    await page.getByRole("button", { name: "Open the group" }).click();
    await page.getByRole("heading", { name: "US stocks", level: 1 }).waitFor();
    const g = (await v.api("GET", "/api/group/us")).data;
    await page.locator("[data-figure=value]").waitFor();
    assert.equal((await page.locator("[data-figure=value]").textContent()).trim(), moneyText(g.value.try, "TRY"));
    assert.equal((await page.locator("[data-figure=put-in]").textContent()).trim(), moneyText(g.put_in.try, "TRY"));
    assert.equal((await page.locator("[data-figure=mwr-main]").textContent()).trim(), g.mwr ? pctText(g.mwr.try.pct) : "—");
    assert.equal(await page.locator("[data-testid=group-rows] tbody tr").count(), g.rows.length);
    await clean(page, "group");

    // Review of the month just ended, then of the year.
    await page.locator("nav summary", { hasText: "Analysis" }).click();
    await page.getByRole("link", { name: "Review" }).click();
    await page.getByRole("heading", { name: "Review", level: 1 }).waitFor();
    await page.locator("[data-testid=review] [data-figure=end]").waitFor();
    const r = (await v.api("GET", "/api/review")).data;
    assert.equal((await page.locator("[data-figure=end]").textContent()).trim(), moneyText(r.end.try, "TRY"));
    assert.equal((await page.locator("[data-figure=start]").textContent()).trim(), moneyText(r.start.try, "TRY"));
    assert.equal((await page.locator("[data-figure=added]").textContent()).trim(), moneyText(r.added.try, "TRY"));
    assert.equal((await page.locator("[data-figure=return]").textContent()).trim(), pctText(r.return?.try?.pct ?? null));
    await page.getByRole("button", { name: "Year" }).click();
    const y = (await v.api("GET", "/api/review?kind=year")).data;
    await page.getByRole("heading", { name: new RegExp(y.title) }).waitFor();
    // The month's title holds the year too: the year's answer is awaited by its figure.
    const yearEnd = moneyText(y.end.try, "TRY");
    await until(async () => (await page.locator("[data-figure=end]").textContent()).trim() === yearEnd, 15000, "the year's figures");

    // Fees: the year's commissions (none in this ledger) and the funds' costs.
    const f = (await v.api("GET", "/api/fees-summary")).data;
    if (f.years.length) {
      assert.equal((await page.locator("[data-testid=fee-years] tbody tr [data-figure=trade]").first().textContent()).trim(), moneyText(f.years[0].trade_try, "TRY"));
    } else {
      await page.getByText("No fees recorded yet.").waitFor();
    }
    await clean(page, "review");

    // A fund's yearly fee: a fraction up to a fifth, refused beyond.
    assert.deepEqual((await v.api("PUT", "/api/fund-fee/tefx", { fee: 0.0185 })).data, { ticker: "TEFX", fee: 0.0185 });
    const bad = await v.api("PUT", "/api/fund-fee/tefx", { fee: 2.5 });
    assert.equal(bad.status, 400);
    assert.equal(bad.data.error, "A fund's fee a year is between 0% and 20%");

    // The same fee from a fund's own window, typed in the person's format.
    // No price source answers here, so the fund is known by a kept price.
    sql(v.data, "INSERT OR REPLACE INTO quotes(market, symbol, price) VALUES('FN','TEFX',2);");
    const buy = await v.api("POST", "/api/ledger", { type: "Buy", market: "FN", ticker: "TEFX", date: iso(10), qty: 100, price: 2, fee: 0 });
    assert.ok(buy.status < 300, JSON.stringify(buy.data));
    await page.goto(`${v.base}/#/asset/FN/TEFX`);
    const box = page.getByRole("textbox", { name: "Fee a year in % for TEFX" });
    await box.waitFor();
    assert.equal(await box.inputValue(), "1.85");
    await box.fill("2.5");
    await box.press("Enter");
    await until(async () => (await v.api("GET", "/api/asset/FN/TEFX")).data.fund_fee === 0.025, 15000, "the fee typed in the fund's window");

    // Turkish, light theme: the same screen reads in the person's language.
    const tr = await open(v, { locale: "tr-TR", colorScheme: "light" });
    await tr.locator("nav summary", { hasText: "Analiz" }).click();
    await tr.getByRole("link", { name: "Değerlendirme" }).click();
    await tr.getByRole("heading", { name: "Değerlendirme", level: 1 }).waitFor();
    await tr.locator("[data-testid=review] [data-figure=end]").waitFor();
    await clean(tr, "review-tr-light");
    await tr.context().close();
  });
});
