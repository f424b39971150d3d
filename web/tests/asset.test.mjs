// The asset window against the real program on a small ledger worked by hand
// (seed.mjs): its figures are the route's and the holdings table's, the
// trades carry the cost walk, the dividends are by year, a missing price is
// stood in for by the last close and said so, and privacy hides the amounts.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shutdown } from "./harness.mjs";
import { withLedger, clean, HAND, iso, msft, numText, pctText, moneyText, HIDDEN } from "./seed.mjs";

after(shutdown);

const close = (a, b) => Math.abs(a - b) < 1e-6;

async function facts(page) {
  return page.locator("[data-testid=facts] .fact").evaluateAll((els) =>
    Object.fromEntries(els.map((e) => [e.dataset.fact, e.querySelector("dd").textContent.trim()])),
  );
}

test("the asset window shows the route's figures, which are the holdings table's and the hand-worked ones", async (t) => {
  await withLedger(t, async (v) => {
    const a = (await v.api("GET", "/api/asset/US/aapl")).data;
    const holdings = (await v.api("GET", "/api/holdings")).data;
    const row = holdings.rows.find((r) => r.market === "US" && r.ticker === "AAPL");
    assert.ok(row, "AAPL among the holdings");
    // The route, the holdings table and the hand agree.
    const p = a.position;
    for (const [k, hand] of [
      ["qty", HAND.qty],
      ["avg_cost", HAND.avgCost],
      ["cost_basis", HAND.cost],
      ["pl", HAND.pl],
      ["realized", HAND.realized],
      ["dividends", HAND.dividend],
    ]) {
      assert.ok(close(p[k], hand), `${k}: route ${p[k]}, by hand ${hand}`);
      assert.ok(close(row[k], hand), `${k}: holdings ${row[k]}, by hand ${hand}`);
    }
    assert.ok(close(p.value, HAND.value) && close(row.value_native, HAND.value));
    assert.equal(a.quote.source, "manual");

    const page = await open(v);
    // The ledger's rows lead to the window.
    await page.goto(`${v.base}/#/ledger`);
    await page.getByRole("link", { name: "AAPL" }).first().click();
    await page.getByRole("heading", { name: /AAPL/, level: 1 }).waitFor();
    assert.equal(await page.evaluate(() => location.hash), "#/asset/US/AAPL");
    await page.locator("[data-testid=facts]").waitFor();

    const f = await facts(page);
    assert.equal(f.qty, numText(HAND.qty, 0));
    assert.equal(f.avg_cost, moneyText(p.avg_cost, "USD"));
    assert.equal(f.cost_basis, moneyText(HAND.cost, "USD"));
    assert.equal(f.value, moneyText(HAND.value, "USD"));
    assert.equal(f.pl, moneyText(HAND.pl, "USD"));
    assert.equal(f.pl_pct, pctText(row.pl_pct));
    assert.equal(f.realized, moneyText(HAND.realized, "USD"));
    assert.equal(f.dividends, moneyText(HAND.dividend, "USD"));
    if (a.mwr && a.mwr.pct !== null) assert.equal(f.mwr, pctText(a.mwr.pct));

    // The quote and its day, typed by hand.
    const quote = await page.getByTestId("quote").textContent();
    assert.ok(quote.includes(moneyText(HAND.price, "USD")), quote);
    assert.ok(quote.includes("Typed by hand"), quote);

    // Every entry, newest first, with the cost walk's running figures.
    const trades = await page.locator("[data-testid=trades] tbody tr").evaluateAll((rows) =>
      rows.map((r) => Array.from(r.querySelectorAll("td")).map((c) => c.textContent.trim())),
    );
    assert.deepEqual(
      trades.map((r) => [r[1], r[2], r[6]]),
      [
        ["Sell", "6", "9"],
        ["Dividend", "", ""],
        ["Buy", "5", "15"],
        ["Buy", "10", "10"],
      ],
    );
    assert.equal(trades[0][8], moneyText(HAND.realized, "USD"));
    assert.equal(trades[2][7], moneyText(HAND.avgCost, "USD"));
    // The lira column holds the route's own figure at the day's rate.
    const sell = a.transactions.find((x) => x.type === "Sell");
    assert.equal(trades[0][5], moneyText(sell.amount_try, "TRY"));

    // Dividends by year.
    const divs = await page.locator("[data-testid=dividends] tbody tr").evaluateAll((rows) =>
      rows.map((r) => [r.querySelector("th").textContent.trim(), r.querySelector("td").textContent.trim()]),
    );
    assert.deepEqual(divs, [[iso(30).slice(0, 4), moneyText(HAND.dividend, "USD")]]);

    // The price chart is drawn, once the chart code has come.
    await page.locator("section[aria-labelledby=asset-chart] .chart svg").first().waitFor();
    assert.equal(await page.locator("section[aria-labelledby=asset-chart] .chart svg").count(), 1);
    await clean(page, "asset");

    // The other side of the pair changes the converted column.
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "USD" }).click();
    await page.getByRole("columnheader", { name: "Amount in USD" }).waitFor();
    const usd = await page.locator("[data-testid=trades] tbody tr").first().locator("td").nth(5).textContent();
    assert.equal(usd, moneyText(sell.amount_usd, "USD"));

    // Privacy hides every amount and keeps the percentages.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    await page.getByRole("button", { name: "Show amounts" }).waitFor();
    const hidden = await facts(page);
    for (const k of ["avg_cost", "cost_basis", "value", "pl", "realized", "dividends"]) assert.equal(hidden[k], `${HIDDEN} USD`, k);
    assert.equal(hidden.pl_pct, pctText(row.pl_pct));
    assert.ok(!(await page.getByTestId("quote").textContent()).includes(numText(HAND.price)));
    const axis = await page.locator(".chart svg text").evaluateAll((els) => els.map((e) => e.textContent));
    assert.ok(axis.includes("\u2022\u2022\u2022"), axis.join("|"));
    await clean(page, "asset-private");
    // The page remembers privacy; the light screenshot shows the figures.
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("button", { name: "Hide amounts" }).waitFor();
    await page.context().close();

    const light = await open(v, { colorScheme: "light" });
    await light.goto(`${v.base}/#/asset/US/AAPL`);
    await light.locator("[data-testid=facts]").waitFor();
    await clean(light, "asset-light");
    await light.context().close();
  });
});

test("without a stored price the last close stands in, and the window says so", async (t) => {
  await withLedger(t, async (v) => {
    const a = (await v.api("GET", "/api/asset/US/MSFT")).data;
    assert.equal(a.price_source, "last_close");
    assert.equal(a.quote.price, msft(1));
    const page = await open(v);
    await page.goto(`${v.base}/#/asset/US/MSFT`);
    const quote = page.getByTestId("quote");
    await quote.waitFor();
    const text = await quote.textContent();
    assert.ok(text.includes(moneyText(msft(1), "USD")), text);
    assert.ok(text.includes("Last close of"), text);
    assert.equal(await page.getByTestId("day-pct").count(), 0);
    await clean(page, "asset-last-close");

    // An asset never entered: the server's own sentence.
    await page.goto(`${v.base}/#/asset/US/NOPE`);
    await page.getByRole("alert").filter({ hasText: "Unknown asset" }).waitFor();
    await page.context().close();
  });
});

// The fields another change is adding to the route, played by the test: the
// window shows them when present and hides their amounts under privacy.
test("returns in each currency, the gain's split, upcoming payments and the yields show when the route gives them", async (t) => {
  const v = await Vorn.start();
  try {
    const r = await v.api("POST", "/api/guest/start", {});
    assert.equal(r.status, 200, JSON.stringify(r.data));
    assert.equal((await v.api("PUT", "/api/settings/number_format", { value: "en" })).status, 200);
    const answer = {
      market: "US",
      ticker: "KO",
      currency: "USD",
      position: { ticker: "KO", qty: 20, cost_basis: 1000, avg_cost: 50, price: 60, value: 1200, pl: 200, pl_pct: 0.2, missing_price: false, realized: 0, dividends: 30, total_return: 230, yield_on_cost: 0.04, yield_last_year: 0.03 },
      closed: null,
      quote: { market: "US", symbol: "KO", price: 60, ts: "2026-12-16T21:00:00", source: "server", manual: 0 },
      usdtry: 36,
      eurtry: 39,
      transactions: [{ kind: "trade", id: 1, date: "2025-06-02", type: "Buy", qty: 20, price: 50, amount: -1000, currency: "USD", qty_after: 20, avg_after: 50, realized: 0, amount_try: -32000, amount_usd: -1000 }],
      dividends: [{ year: 2026, net: 20 }, { year: 2025, net: 10 }],
      drip: false,
      events: [
        { date: "2027-01-15", pay_date: "2027-01-15", status: "declared", pay_estimated: false, gross: 10.2, net: 7.14, currency: "USD" },
        { date: "2027-04-01", pay_date: "2027-04-01", status: "estimated", pay_estimated: true, gross: 29.8, net: 20.86, currency: "USD" },
      ],
      held_in: [],
      mwr: { pct: 0.23, annual: 0.15, method: "money-weighted", since: "2025-06-02", to: "2026-12-17", days: 563 },
      pl_split: { TRY: { pl: 11000, price: 6400, currency: 4600, cost_then: 32000 } },
      then: { TRY: 11000 },
      invested: 1000,
      mwr_ccy: { TRY: { pct: 0.41, annual: 0.25 }, USD: { pct: 0.23, annual: 0.15 } },
      price_cagr: 0.13,
      instrument: "stock",
      name: "Coca-Cola",
      price_source: "server",
      history: [["2026-12-15", 59], ["2026-12-16", 60]],
      day_pct: 0.0169,
    };
    const page = await open(v, {
      before: (p) => p.route("**/api/asset/US/KO", (r) => r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) })),
    });
    await page.goto(`${v.base}/#/asset/US/KO`);
    await page.getByRole("heading", { name: "KO · Coca-Cola" }).waitFor();
    // The heading can come before the route's figures on a busy machine.
    await page.locator("[data-testid=facts] [data-fact=invested]").waitFor();
    const f = await facts(page);
    assert.equal(f.invested, moneyText(1000, "USD"));
    assert.equal(f.mwr, pctText(0.23));
    assert.equal(f.mwr_annual, pctText(0.15));
    assert.equal(f.price_cagr, pctText(0.13));
    assert.equal(f.yield_on_cost, pctText(0.04));
    assert.equal(f.yield_last_year, pctText(0.03));
    assert.equal(await page.getByTestId("day-pct").textContent(), pctText(0.0169));
    const table = (id) =>
      page.locator(`[data-testid=${id}] tbody tr`).evaluateAll((rows) => rows.map((x) => Array.from(x.children).map((c) => c.textContent.trim())));
    assert.deepEqual(await table("mwr-ccy"), [["TRY", pctText(0.41), pctText(0.25)], ["USD", pctText(0.23), pctText(0.15)]]);
    assert.deepEqual(await table("pl-split"), [["TRY", moneyText(11000, "TRY"), moneyText(6400, "TRY"), moneyText(4600, "TRY")]]);
    assert.deepEqual(await table("events"), [
      ["15 Jan 2027", "Declared", moneyText(10.2, "USD"), moneyText(7.14, "USD")],
      ["1 Apr 2027 ≈", "Estimated", moneyText(29.8, "USD"), moneyText(20.86, "USD")],
    ]);
    assert.equal(await page.locator("[data-testid=then] dd").textContent(), moneyText(11000, "TRY"));
    await clean(page, "asset-full");

    await page.getByRole("button", { name: "Hide amounts" }).click();
    await page.getByRole("button", { name: "Show amounts" }).waitFor();
    assert.equal((await table("pl-split"))[0][1], `${HIDDEN} TRY`);
    assert.equal((await table("events"))[0][2], `${HIDDEN} USD`);
    assert.equal((await facts(page)).invested, `${HIDDEN} USD`);
    assert.equal((await table("mwr-ccy"))[0][1], pctText(0.41));
    await page.context().close();
  } finally {
    await v.close();
  }
});
