// The Returns screen against the real program on a small ledger worked by
// hand (seed.mjs): its figures are the API's, in both currencies of the pair,
// privacy hides the amounts but not the percentages, and a new pair changes
// the figures.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { open, shutdown, until } from "./harness.mjs";
import { load } from "./bundle.mjs";
import { withLedger, clean, iso, usdtry, close, HAND, pctText, moneyText, HIDDEN } from "./seed.mjs";

after(shutdown);

const [days] = await load(["screens/returns/days.ts"]);

test("a range's first day stays inside the month it lands in", () => {
  const cases = [
    // day, months back, want
    ["2026-03-31", 1, "2026-02-28"],
    ["2024-03-31", 1, "2024-02-29"],
    ["2026-01-15", 1, "2025-12-15"],
    ["2024-02-29", 12, "2023-02-28"],
    ["2026-05-31", 3, "2026-02-28"],
    ["2026-12-17", 60, "2021-12-17"],
  ];
  for (const [d, n, want] of cases) assert.equal(days.monthsBack(d, n), want, `${n} months before ${d}`);
});

const cells = (page, sel) => page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent.trim()));

async function periodRows(page) {
  return page.locator("[data-testid=periods] tbody tr").evaluateAll((rows) =>
    rows.map((r) => [r.dataset.period, ...Array.from(r.querySelectorAll("td")).map((c) => c.textContent.trim())]),
  );
}

// The first day of a range as the page counts it.
const back = (months) => days.monthsBack(days.iso(new Date()), months);
const yearBack = () => back(12);

test("the returns by period and over a range are the API's, in both currencies, and explain the change", async (t) => {
  await withLedger(t, async (v) => {
    const dash = (await v.api("GET", "/api/dashboard")).data;
    const periods = dash.returns;
    const range = (await v.api("GET", `/api/returns?from=${yearBack()}`)).data;
    // Worked by hand: the history starts on the first buy, which is inside
    // the start value (10 at that day's close). After it the two buys of 600
    // USD are money added; the sale (780) and the net dividend (17) stay in
    // the broker's dollar cash. MSFT has no price, so it counts nothing today.
    const e = range.explain;
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a}, by hand ${b}`);
    assert.equal(e.since, iso(90));
    near(e.usd.start, 10 * close(90), "start");
    near(e.usd.end, 9 * HAND.price + 6 * 130 + HAND.dividend, "end");
    near(e.usd.added, 1200, "added");
    near(e.try.added, 600 * usdtry(50) + 600 * usdtry(40), "added in TRY");
    near(e.usd.taken, 0, "taken");
    near(e.usd.income, HAND.dividend, "income");
    near(e.try.start, 10 * close(90) * usdtry(90), "start in TRY");
    for (const s of [e.try, e.usd]) {
      const sum = s.market + s.flows + s.income + s.currency + s.bes + s.property + s.debts;
      assert.ok(Math.abs(sum - s.change) < 1e-6);
    }

    const page = await open(v);
    await page.locator("nav").getByRole("link", { name: "Returns", exact: true }).click();
    await page.getByRole("heading", { name: "Returns", level: 1 }).waitFor();
    await page.locator("[data-testid=periods] tbody tr").first().waitFor();
    await page.locator("[data-testid=explain]").waitFor();

    // Each period: since, return in TRY and in USD, yearly, gain, flows.
    const rows = await periodRows(page);
    const want = ["1D", "1W", "1M", "YTD", "1Y", "ALL"].filter((k) => periods[k]);
    assert.deepEqual(rows.map((r) => r[0]), want);
    for (const [k, , mainPct, besidePct, , gain, flows] of rows) {
      assert.equal(mainPct, pctText(periods[k].try.pct), `${k} in TRY`);
      assert.equal(besidePct, pctText(periods[k].usd.pct), `${k} in USD`);
      assert.equal(gain, moneyText(periods[k].try.gain, "TRY"), `${k} gain`);
      assert.equal(flows, moneyText(periods[k].try.flows, "TRY"), `${k} flows`);
    }
    assert.equal(await page.locator("[data-testid=range] [data-side=main]").textContent(), pctText(range.range.try.pct));
    assert.equal(await page.locator("[data-testid=range] [data-side=beside]").textContent(), pctText(range.range.usd.pct));
    const line = (k) => page.locator(`[data-testid=explain] tr[data-line=${k}] td`).textContent();
    for (const k of ["start", "added", "taken", "market", "currency", "change", "end"])
      assert.equal(await line(k), moneyText(e.try[k], "TRY"), `explain ${k}`);
    await clean(page, "returns");

    // The other side of the pair: every amount in dollars, same percentages.
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "USD" }).click();
    await page.getByRole("columnheader", { name: "Gain in USD" }).waitFor();
    for (const k of ["start", "added", "taken", "market", "change", "end"])
      assert.equal(await line(k), moneyText(e.usd[k], "USD"), `explain ${k} in USD`);
    assert.equal((await periodRows(page))[0][5], moneyText(periods[want[0]].usd.gain, "USD"));

    // Privacy: amounts go, percentages stay, chart axes too.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    await page.getByRole("button", { name: "Show amounts" }).waitFor();
    assert.equal(await line("market"), `${HIDDEN} USD`);
    for (const r of await periodRows(page)) {
      assert.equal(r[5], `${HIDDEN} USD`);
      assert.match(r[2], /%$/);
    }
    await page.locator("[data-testid=explain] ~ .chart svg text").first().waitFor();
    const axis = await cells(page, "[data-testid=explain] ~ .chart svg text");
    assert.ok(axis.includes("\u2022\u2022\u2022"), `hidden axis labels: ${axis.join("|")}`);
    assert.ok(!axis.some((x) => /\d{3}/.test(x)), `no amounts on the axis: ${axis.join("|")}`);
    await clean(page, "returns-private");

    // Another range asks again and shows that range's start.
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("group", { name: "Range" }).getByRole("button", { name: "1M" }).click();
    const month = (await v.api("GET", `/api/returns?from=${back(1)}`)).data;
    await page.locator("[data-testid=explain] tr[data-line=end]").waitFor();
    await until(async () => (await line("start")) === moneyText(month.explain.usd.start, "USD"), 10000, "the 1M start");
    await page.context().close();

    // The light theme.
    const light = await open(v, { colorScheme: "light" });
    await light.goto(`${v.base}/#/returns`);
    await light.locator("[data-testid=explain]").waitFor();
    await clean(light, "returns-light");
    await light.context().close();
  });
});

test("a pair of lira and euro shows every return in euro beside the lira", async (t) => {
  await withLedger(t, async (v) => {
    const before = (await v.api("GET", "/api/dashboard")).data.returns;
    const r = await v.api("PUT", "/api/ccy-pair", { main: "TRY", beside: "EUR" });
    assert.equal(r.status, 200, JSON.stringify(r.data));
    const periods = (await v.api("GET", "/api/dashboard")).data.returns;
    const page = await open(v);
    await page.goto(`${v.base}/#/returns`);
    await page.getByRole("columnheader", { name: "Return in EUR" }).waitFor();
    const rows = await periodRows(page);
    assert.ok(rows.length > 0);
    let changed = 0;
    for (const [k, , mainPct, besidePct] of rows) {
      assert.equal(mainPct, pctText(periods[k].try.pct), `${k} in TRY`);
      assert.equal(besidePct, pctText(periods[k].usd.pct), `${k} in EUR`);
      if (besidePct !== pctText(before[k].usd.pct)) changed++;
    }
    assert.ok(changed > 0, "the euro figures differ from the dollar ones");
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "EUR" }).click();
    await page.getByRole("columnheader", { name: "Gain in EUR" }).waitFor();
    assert.equal((await periodRows(page))[0][5], moneyText(periods[rows[0][0]].usd.gain, "EUR"));
    await clean(page, "returns-euro");
    await page.context().close();
  });
});
