// Holdings: the table's own logic in Node, then the screen in Chromium
// against the real program on a small ledger worked by hand.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { load } from "./bundle.mjs";
import { Vorn, open, shot, axe, shutdown, until, standIn } from "./harness.mjs";
import { seedSmallLedger, hasSqlite, en, settled, USDTRY } from "./ledger-seed.mjs";

after(shutdown);

const [table] = await load(["screens/holdings/table.ts"]);

test("the chosen columns: every column while none is chosen, quantity and value never left out", () => {
  const all = ["qty", "avg_cost", "price", "value", "weight", "day", "pl", "total", "c90"];
  const cases = [
    [[], all],
    [null, all],
    ["qty", all],
    [["qty", "value", "price", "qty"], ["qty", "value", "price"]],
    [["price", "day"], ["qty", "price", "day", "value"]],
    [["bogus", "value", "qty"], ["value", "qty"]],
  ];
  for (const [chosen, want] of cases) assert.deepEqual(table.columns(chosen), want, JSON.stringify(chosen));
});

const rows = [
  { kind: "stock", market: "US", ticker: "BBB", label: "BBB", currency: "USD", qty: 2, value_try: 300, value_usd: 10, day_pct: 0.5, spark: [1, 2] },
  { kind: "stock", market: "TR", ticker: "AAA", label: "AAA", currency: "TRY", qty: 5, value_try: 600, value_usd: 20, day_pct: null, missing_price: false, price: 3 },
  { kind: "stock", market: "US", ticker: "CCC", label: "CCC", currency: "USD", qty: 1, value_try: 0, value_usd: 0, price: null, missing_price: true },
  { kind: "balance", id: 4, label: "Bank", currency: "TRY", value_native: 900, value_try: 900, value_usd: 30, market: null, ticker: null },
  { kind: "balance", id: 5, label: "House", currency: "TRY", value_native: 5000, value_try: 5000, value_usd: 166, outside: true, market: null, ticker: null },
];

test("sorting: by value either way, names A to Z first, missing figures last whichever way, ties in table order", () => {
  const names = (list) => list.map((r) => r.label);
  const cases = [
    [{ key: "value", dir: -1 }, "main", ["House", "Bank", "AAA", "BBB", "CCC"]],
    [{ key: "value", dir: 1 }, "beside", ["CCC", "BBB", "AAA", "Bank", "House"]],
    [{ key: "name", dir: 1 }, "main", ["AAA", "Bank", "BBB", "CCC", "House"]],
    [{ key: "day", dir: -1 }, "main", ["BBB", "AAA", "CCC", "Bank", "House"]],
    [{ key: "day", dir: 1 }, "main", ["BBB", "AAA", "CCC", "Bank", "House"]],
    [{ key: "c90", dir: -1 }, "main", ["BBB", "AAA", "CCC", "Bank", "House"]],
  ];
  for (const [s, side, want] of cases) assert.deepEqual(names(table.sortRows(rows, s, side, "TRY")), want, JSON.stringify(s));
  // Names in the order comparing them by locale gives, whatever their letters and case.
  const named = ["ışık", "Işık", "zeta", "Çiçek", "apple", "Apple", "éclair", "Eclair", "10X", "9X", "İzmir", "iz"].map((label) => ({ kind: "stock", label }));
  for (const dir of [1, -1]) {
    const byLocale = [...named].sort((a, b) => dir * a.label.toLocaleLowerCase().localeCompare(b.label.toLocaleLowerCase())).map((r) => r.label);
    assert.deepEqual(names(table.sortRows(named, { key: "name", dir }, "main", "TRY")), byLocale, `names, direction ${dir}`);
  }
  assert.deepEqual(table.nextSort({ key: "value", dir: -1 }, "value"), { key: "value", dir: 1 });
  assert.deepEqual(table.nextSort({ key: "value", dir: -1 }, "name"), { key: "name", dir: 1 });
  assert.deepEqual(table.nextSort({ key: "name", dir: 1 }, "qty"), { key: "qty", dir: -1 });
});

test("grouping by market keeps the markets' order with the accounts last; totals leave out what net worth leaves out", () => {
  assert.deepEqual(
    table.byMarket(rows).map((g) => [g.key, g.rows.map((r) => r.label)]),
    [["TR", ["AAA"]], ["US", ["BBB", "CCC"]], ["ACCOUNTS", ["Bank", "House"]]],
  );
  // 300 TRY with +50% today was 200 at yesterday's close: 100 gained.
  const sum = table.totals(rows);
  assert.deepEqual([sum.main, sum.beside, sum.day_main], [1800, 60, 100]);
  assert.ok(Math.abs(sum.day_beside - 10 / 3) < 1e-9);
  assert.equal(table.unpriced(rows[2]), true);
  assert.equal(table.unpriced(rows[1]), false);
});

test("grouping by investment account splits a holding by account and keeps the other accounts last", () => {
  const accounts = [
    { id: 1, name: "Broker A", rows: [{ market: "US", ticker: "BBB", qty: 1.5, value: 7.5, pl: 2.5, value_try: 225, value_usd: 7.5, pl_try: 75, pl_usd: 2.5 }] },
    { id: 2, name: "Broker B", rows: [{ market: "US", ticker: "BBB", qty: 0.5, value: 2.5, pl: -0.5, value_try: 75, value_usd: 2.5, pl_try: -15, pl_usd: -0.5 }] },
  ];
  const g = table.byAccount(rows, accounts, 1800, { main: "TRY", beside: "USD" });
  assert.deepEqual(g.map((x) => x.key), ["acct:1:Broker A", "acct:2:Broker B", "ACCOUNTS"]);
  const a = g[0].rows[0];
  assert.equal(a.qty, 1.5);
  assert.equal(a.value_try, 225);
  assert.equal(a.weight, 225 / 1800);
  assert.equal(a.pl_pct, 2.5 / 5);
  // The day's change and the small chart still come from the holding's row.
  assert.equal(a.day_pct, 0.5);
  assert.deepEqual(table.profit(a, "TRY", "pl"), { amount: 75, pct: null, ccy: "TRY" });
  assert.deepEqual(table.profit(g[1].rows[0], "USD", "pl"), { amount: -0.5, pct: -0.5 / 3, ccy: "USD" });
});

test("profit: the holding's own figure in its own currency, the figure at each entry's rate in the other, else its own currency", () => {
  const r = { kind: "stock", currency: "USD", pl: 10, pl_pct: 0.1, total_return: 12, then: { TRY: { pl: 500, pl_pct: 0.4, total: 560 } } };
  assert.deepEqual(table.profit(r, "USD", "pl"), { amount: 10, pct: 0.1, ccy: "USD" });
  assert.deepEqual(table.profit(r, "TRY", "pl"), { amount: 500, pct: 0.4, ccy: "TRY" });
  assert.deepEqual(table.profit(r, "TRY", "total"), { amount: 560, pct: null, ccy: "TRY" });
  assert.deepEqual(table.profit({ ...r, then: undefined }, "EUR", "pl"), { amount: 10, pct: 0.1, ccy: "USD" });
  assert.deepEqual(table.profit({ kind: "balance" }, "TRY", "pl"), { amount: null, pct: null, ccy: "TRY" });
});

async function clean(page, name) {
  await shot(page, name);
  assert.deepEqual(await axe(page), [], `accessibility of ${name}`);
  assert.deepEqual(page.errors, [], `script errors on ${name}`);
}

const keys = (page) => page.locator("table.holdings tbody tr[data-key]").evaluateAll((rs) => rs.map((r) => r.dataset.key));
const cell = (page, key, col) => page.locator(`tr[data-key="${key}"] [data-col="${col}"]`).textContent();

test("holdings of a small ledger: rows equal the API's, sorting by keyboard, grouping, the pair's two currencies, privacy, columns and sold positions", async (t) => {
  if (!hasSqlite()) return t.skip("sqlite3 is needed to type today's dollar rate");
  const v = await Vorn.start();
  try {
    await seedSmallLedger(v);
    await settled(v, until);
    const h = (await v.api("GET", "/api/holdings")).data;
    const row = (tk) => h.rows.find((r) => r.ticker === tk);
    // Worked by hand: 60 THYAO at 300 TRY; 10 AAPL at 180 USD, a dollar at 40 TRY.
    assert.equal(row("THYAO").qty, 60);
    assert.equal(row("THYAO").value_try, 18000);
    assert.equal(row("AAPL").value_native, 1800);
    assert.equal(row("AAPL").value_try, 1800 * USDTRY);
    assert.equal(row("AAPL").pl, 300);
    assert.equal(row("BTC").missing_price, true);

    const page = await open(v);
    await page.goto(`${v.base}/#/holdings`);
    await page.locator(".holdings[data-ready='1']").waitFor();
    // Each row's figures are the API's, in the main currency.
    for (const r of h.rows.filter((x) => x.kind === "stock" && !x.missing_price)) {
      const key = `${r.market}/${r.ticker}`;
      assert.equal(await cell(page, key, "value"), `${en(r.value_try)} TRY`, key);
      assert.equal(await cell(page, key, "qty"), en(r.qty, 0), key);
      assert.equal(await cell(page, key, "price"), `${en(r.price)} ${r.currency}`, key);
      assert.match(await cell(page, key, "weight"), new RegExp(en(r.weight * 100, 1).replace(".", "\\.") + "%"), key);
    }
    // Profit in the main currency at each buy's own rate: 300 USD at 40 TRY.
    assert.equal(row("AAPL").then?.TRY?.pl, 300 * USDTRY);
    assert.match(await cell(page, "US/AAPL", "pl"), /^\+12,000\.00 TRY\+20\.0%$/);
    await page.locator('tr[data-key="CR/BTC"]').getByText("Unpriced").waitFor();
    await page.getByRole("note").filter({ hasText: "1 holding has no price yet" }).waitFor();
    const sum = (k) => h.rows.filter((r) => !r.outside).reduce((s, r) => s + (r[k] ?? 0), 0);
    assert.equal(await page.locator('[data-total="main"]').textContent(), `${en(sum("value_try"))} TRY`);
    assert.equal(await page.locator('[data-total="beside"]').textContent(), `${en(sum("value_usd"))} USD`);
    // Largest value first, as it opens.
    const byValue = [...h.rows].sort((a, b) => b.value_try - a.value_try).map((r) => (r.kind === "stock" ? `${r.market}/${r.ticker}` : `acct/${r.id}`));
    assert.deepEqual(await keys(page), byValue);
    await clean(page, "holdings");

    // Sorting by keyboard: the Holding header, then again for Z to A.
    await page.getByRole("button", { name: "Holding" }).focus();
    await page.keyboard.press("Enter");
    const first = await keys(page);
    assert.deepEqual(first.filter((k) => !k.startsWith("acct/")), ["US/AAPL", "CR/BTC", "TR/THYAO"]);
    assert.equal(await page.locator("th[aria-sort]").textContent(), "Holding ▲");
    await page.keyboard.press("Enter");
    assert.deepEqual(await keys(page), [...first].reverse());
    // Rows move by arrow keys and open the asset's window with Enter.
    await page.locator("table.holdings tbody tr[data-key]").first().focus();
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), first.at(-2));
    await page.locator('tr[data-key="US/AAPL"]').focus();
    await page.keyboard.press("Enter");
    await until(() => page.evaluate(() => location.hash === "#/asset/US/AAPL"), 5000, "the asset's window");
    await page.goto(`${v.base}/#/holdings`);
    await page.locator(".holdings[data-ready='1']").waitFor();

    // Grouped by market, each group with its sum.
    await page.getByLabel("Group by").selectOption("market");
    const groups = await page.locator("tr.group th").allTextContents();
    assert.deepEqual(groups, ["Borsa Istanbul", "US markets", "Crypto", "Accounts"]);

    // The other currency of the pair changes every amount; privacy hides them.
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "USD" }).click();
    assert.equal(await cell(page, "US/AAPL", "value"), `${en(row("AAPL").value_usd)} USD`);
    assert.equal(await cell(page, "TR/THYAO", "value"), `${en(row("THYAO").value_usd)} USD`);
    assert.equal(await cell(page, "TR/THYAO", "value"), `${en(18000 / USDTRY)} USD`);
    await page.getByRole("button", { name: "Hide amounts" }).click();
    const text = await page.locator("table.holdings").textContent();
    assert.doesNotMatch(text, /18,000|1,800|450\.00|72,000/);
    assert.match(await cell(page, "TR/THYAO", "weight"), /\d%/, "shares stay");
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "TRY" }).click();

    // Columns: one taken away is saved, and quantity and value stay.
    await page.getByRole("button", { name: "Choose columns" }).click();
    await page.getByLabel("Average cost").uncheck();
    await until(async () => {
      const st = (await v.api("GET", "/api/settings")).data;
      return Array.isArray(st.holdings_columns) && !st.holdings_columns.includes("avg_cost") && st.holdings_columns.includes("qty");
    }, 10000, "the columns saved");
    await until(async () => (await page.locator('table.holdings [data-col="avg_cost"]').count()) === 0, 10000, "the column gone");
    assert.ok((await page.locator('table.holdings [data-col="qty"]').count()) > 0);

    // Sold: the part sale of THYAO with its realized profit.
    await page.getByRole("button", { name: /^Sold/ }).click();
    await page.locator(".sold[data-ready='1']").waitFor();
    const sold = (await v.api("GET", "/api/holdings/sold")).data;
    const s = sold.rows.find((r) => r.ticker === "THYAO");
    assert.equal(s.realized, 1200);
    assert.equal(s.held, true);
    const soldRow = page.locator("table.sold-rows tbody tr").filter({ hasText: "THYAO" });
    await soldRow.getByText("Partly sold").waitFor();
    assert.match(await soldRow.textContent(), /\+1,200\.00 TRY/);
    assert.match(await soldRow.textContent(), new RegExp(en(s.bought) + " TRY"));
    await clean(page, "holdings-sold");
    await page.context().close();

    // The light theme.
    const light = await open(v, { colorScheme: "light" });
    await light.goto(`${v.base}/#/holdings`);
    await light.locator(".holdings[data-ready='1']").waitFor();
    await clean(light, "holdings-light");
    await light.context().close();
  } finally {
    await v.close();
  }
});

// 500 holdings, each with every column filled.
function manyHoldings(n = 500) {
  return Array.from({ length: n }, (_, i) => {
    const price = 10 + ((i * 7919) % 1000) / 10;
    const q = 1 + ((i * 104729) % 300);
    return {
      kind: "stock", market: i % 2 ? "US" : "TR", ticker: `T${String(i).padStart(3, "0")}`, label: `T${String(i).padStart(3, "0")}`,
      currency: i % 2 ? "USD" : "TRY", qty: q, avg_cost: price * 0.9, price, value_native: q * price, value_try: q * price * (i % 2 ? 40 : 1),
      value_usd: (q * price * (i % 2 ? 40 : 1)) / 40, pl: q * price * 0.1, pl_pct: 0.11, total_return: q * price * 0.12, missing_price: false,
      weight: 0.002, day_pct: ((i % 21) - 10) / 1000, spark: Array.from({ length: 60 }, (_, k) => price * (1 + Math.sin(k / 5 + i) / 20)),
    };
  });
}

async function openMany(v, many) {
  const page = await open(v, { before: (p) => standIn(p, { "GET /api/holdings": { rows: many, total_try: 1, by_account: null, sold_count: 0 } }) });
  await page.goto(`${v.base}/#/holdings`);
  await page.locator(".holdings[data-ready='1']").waitFor();
  return page;
}

test("which rows a long table draws: those meeting the view and a margin, gaps for the rest, the focused row wherever it is", async () => {
  const [w] = await load(["screens/holdings/windowing.ts"]);
  // Rows 40 high, a view 400 high.
  const cases = [
    [0, [0, 10]],
    [-400, [10, 20]],
    [-410, [10, 21]],
    [600, [0, 0]],
    [-1e6, [500, 500]],
  ];
  for (const [top, want] of cases) assert.deepEqual(w.visible(top, 400, 40, 500), want, `top ${top}`);
  const o = w.OVERSCAN;
  assert.deepEqual(w.nextSpan(undefined, [0, 10], 500), [0, 10 + o]);
  assert.deepEqual(w.nextSpan(undefined, [490, 500], 500), [490 - o, 500]);
  // Kept while it covers the view with rows to spare; moved once it does not.
  assert.deepEqual(w.nextSpan([0, 30], [2, 12], 500), [0, 30]);
  assert.deepEqual(w.nextSpan([0, 30], [20, 30], 500), [0, 30 + o]);
  // Fewer rows than before (a new grouping): never past the end.
  assert.deepEqual(w.nextSpan([100, 140], [0, 10], 50), [0, 10 + o]);
  const gaps = (n, span, pin) => w.pieces(n, span, pin).map((x) => ("gap" in x ? `-${x.gap}` : x.at)).join(" ");
  assert.equal(gaps(10, [3, 5], -1), "-3 3 4 -5");
  assert.equal(gaps(10, [0, 10], -1), "0 1 2 3 4 5 6 7 8 9");
  assert.equal(gaps(10, [3, 5], 8), "-3 3 4 -3 8 -1");
  assert.equal(gaps(10, [3, 5], 0), "0 -2 3 4 -5");
  assert.equal(gaps(10, [3, 5], 4), "-3 3 4 -5");
  assert.equal(gaps(10, [0, 0], 9), "-9 9");
});

// 500 holdings: the time from a header's click to the sorted table laid out.
// Measured and printed; the goal is 50 ms.
test("holdings: sorting 500 rows, measured", async (t) => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const page = await openMany(v, manyHoldings());
    // Per click: the script's work until the rows stand sorted in the page,
    // then the browser's layout of the table.
    const times = [];
    for (const name of ["Holding", "Today", "Value", "90 days", "Quantity"]) {
      const [sorted, laid] = await page.evaluate(async (label) => {
        const b = [...document.querySelectorAll("button.sort")].find((x) => x.textContent.trim().startsWith(label));
        const t0 = performance.now();
        b.click();
        await new Promise((r) => setTimeout(r, 0));
        const t1 = performance.now();
        void document.body.offsetHeight;
        return [t1 - t0, performance.now() - t1];
      }, name);
      times.push(`${name} ${sorted.toFixed(1)} + ${laid.toFixed(1)}`);
    }
    // The browser's own floor on this machine: a bare table of 500 rows of
    // the drawn cells' texts, its rows put in the opposite order and laid out.
    const floor = await page.evaluate(async () => {
      const bare = document.createElement("table");
      const body = bare.createTBody();
      const drawn = [...document.querySelectorAll("table.holdings tbody tr[data-key]")];
      for (let i = 0; i < 500; i++) {
        const row = body.insertRow();
        for (const c of drawn[i % drawn.length].children) row.insertCell().textContent = c.textContent;
      }
      document.querySelector(".holdings").append(bare);
      const out = [];
      for (let k = 0; k < 3; k++) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const t0 = performance.now();
        for (const r of [...body.rows].reverse()) body.append(r);
        void document.body.offsetHeight;
        out.push((performance.now() - t0).toFixed(1));
      }
      bare.remove();
      return out.join(", ");
    });
    const line = `sorting 500 holdings, ms sorted + laid out: ${times.join("; ")}; a bare table of the same texts reordered and laid out: ${floor}`;
    t.diagnostic(line);
    console.log(line);
    await page.context().close();
  } finally {
    await v.close();
  }
});

test("a long table draws only the rows near the view, and every row is still reached by scrolling, keys and sorting", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const many = manyHoldings();
    const byValue = [...many].sort((a, b) => b.value_try - a.value_try).map((r) => `${r.market}/${r.ticker}`);
    const page = await openMany(v, many);
    const drawn = () => page.locator("table.holdings tbody tr[data-key]").count();
    const active = () => page.evaluate(() => document.activeElement?.dataset?.key);
    const inView = (key) =>
      page.locator(`tr[data-key="${key}"]`).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    assert.ok((await drawn()) < 150, `${await drawn()} rows drawn`);
    // The header row, 500 holdings and the two totals.
    assert.equal(await page.locator("table.holdings").getAttribute("aria-rowcount"), "503");
    const first = page.locator("table.holdings tbody tr[data-key]").first();
    assert.deepEqual([await first.getAttribute("data-key"), await first.getAttribute("aria-rowindex")], [byValue[0], "2"]);
    await clean(page, "holdings-long");

    // Scrolled to the bottom: the last holding stands in the view, and the
    // columns have not narrowed to the smaller figures drawn there.
    const widths = () => page.locator("table.holdings thead th").evaluateAll((ths) => ths.map((th) => th.getBoundingClientRect().width));
    const before = await widths();
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await until(async () => (await page.locator(`tr[data-key="${byValue.at(-1)}"]`).count()) === 1, 5000, "the last holding drawn");
    (await widths()).forEach((w, i) => assert.ok(w >= before[i] - 0.5, `column ${i}: ${w} after ${before[i]}`));
    assert.ok(await inView(byValue.at(-1)));
    assert.equal(await page.locator(`tr[data-key="${byValue.at(-1)}"]`).getAttribute("aria-rowindex"), "501");
    assert.ok((await drawn()) < 150);

    // Keys from the top: End reaches the last holding, Home the first, arrows the next ones.
    await page.evaluate(() => window.scrollTo(0, 0));
    await until(async () => (await page.locator(`tr[data-key="${byValue[0]}"]`).count()) === 1, 5000, "the first holding drawn again");
    await page.locator(`tr[data-key="${byValue[0]}"]`).focus();
    await page.keyboard.press("End");
    await until(async () => (await active()) === byValue.at(-1), 5000, "End");
    assert.ok(await inView(byValue.at(-1)));
    await page.keyboard.press("ArrowUp");
    await until(async () => (await active()) === byValue.at(-2), 5000, "ArrowUp");
    await page.keyboard.press("Home");
    await until(async () => (await active()) === byValue[0], 5000, "Home");
    for (let i = 1; i <= 30; i++) await page.keyboard.press("ArrowDown");
    await until(async () => (await active()) === byValue[30], 5000, "30 rows down");
    assert.ok(await inView(byValue[30]));

    // Sorting by name and back by value: largest first again, the focused row kept.
    await page.getByRole("button", { name: "Holding" }).click();
    const byName = [...many].map((r) => r.ticker).sort();
    await until(async () => (await first.getAttribute("data-key")) === `TR/${byName[0]}`, 5000, "by name");
    await page.getByRole("button", { name: "Value" }).click();
    assert.deepEqual(await page.locator("table.holdings tbody tr[data-key]").evaluateAll((rs) => rs.slice(0, 5).map((r) => r.dataset.key)), byValue.slice(0, 5));
    // A new order while a row has the focus (the header clicked from script,
    // so the focus stays where it is): the row moves and keeps it.
    await page.locator(`tr[data-key="${byValue[3]}"]`).focus();
    await page.evaluate(() => [...document.querySelectorAll("button.sort")].find((b) => b.textContent.startsWith("Value")).click());
    await until(async () => (await first.getAttribute("data-key")) === byValue.at(-1), 5000, "smallest first");
    assert.equal(await active(), byValue[3]);
    await page.evaluate(() => [...document.querySelectorAll("button.sort")].find((b) => b.textContent.startsWith("Value")).click());
    await until(async () => (await first.getAttribute("data-key")) === byValue[0], 5000, "largest first");
    assert.equal(await active(), byValue[3]);

    // Grouped by market: each group's rows drawn near the view; End reaches the last US holding.
    await page.getByLabel("Group by").selectOption("market");
    assert.deepEqual(await page.locator("tr.group th").allTextContents(), ["Borsa Istanbul", "US markets"]);
    assert.ok((await drawn()) < 150);
    const lastUs = byValue.filter((k) => k.startsWith("US/")).at(-1);
    await page.locator("table.holdings tbody tr[data-key]").first().focus();
    await page.keyboard.press("End");
    await until(async () => (await active()) === lastUs, 5000, "End in groups");
    // Counted with the two groups' titles: the header, a title and 250 rows, a title and 250 rows.
    assert.equal(await page.locator(`tr[data-key="${lastUs}"]`).getAttribute("aria-rowindex"), "503");
    assert.equal(await page.locator("table.holdings").getAttribute("aria-rowcount"), "505");
    // Enter still opens the asset's window.
    await page.keyboard.press("Enter");
    await until(() => page.evaluate((k) => location.hash === `#/asset/${k}`, lastUs), 5000, "the asset's window");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await v.close();
  }
});

// Grouping a long table gives the rows already drawn their group's holdings
// instead of building every row anew: only the later groups' rows near the
// view are new.
test("grouping a long table keeps the rows already drawn and builds only what the other groups show", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const page = await openMany(v, manyHoldings());
    await page.evaluate(() => {
      const table = document.querySelector("table.holdings");
      window.firstRow = table.tBodies[0].querySelector("tr[data-key]");
      window.added = [];
      new MutationObserver((ms) =>
        ms.forEach((m) => m.addedNodes.forEach((n) => n.nodeType === 1 && (n.matches("tr[data-key]") ? [n] : n.querySelectorAll("tr[data-key]")).forEach((r) => window.added.push(r)))),
      ).observe(table, { subtree: true, childList: true });
    });
    for (const [how, titles] of [
      ["market", ["Borsa Istanbul", "US markets"]],
      ["none", []],
    ]) {
      await page.evaluate(() => (window.added.length = 0));
      await page.getByLabel("Group by").selectOption(how);
      await until(async () => JSON.stringify(await page.locator("tr.group th").allTextContents()) === JSON.stringify(titles), 5000, how);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const [kept, added, later] = await page.evaluate(() => [
        window.firstRow.isConnected,
        window.added.filter((r) => r.isConnected).length,
        [...document.querySelectorAll("table.holdings tbody")].slice(1).reduce((n, b) => n + b.querySelectorAll("tr[data-key]").length, 0),
      ]);
      assert.ok(kept, `${how}: the first row drawn is kept`);
      // Without titles a row or two more meet the view.
      assert.ok(added <= later + 5, `${how}: ${added} rows built, ${later} drawn in the later groups`);
    }
    // Rows given new holdings show them: the first US holding by value heads its group.
    await page.getByLabel("Group by").selectOption("market");
    const firstUs = [...manyHoldings()].filter((r) => r.market === "US").sort((a, b) => b.value_try - a.value_try)[0];
    await until(async () => (await page.locator("table.holdings tbody").nth(1).locator("tr[data-key]").first().getAttribute("data-key")) === `US/${firstUs.ticker}`, 5000, "the US group");
    assert.match(await page.locator("table.holdings tbody").nth(1).locator("tr[data-key]").first().textContent(), new RegExp(firstUs.ticker));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await v.close();
  }
});

test("sold positions: the profile of how the person sells, for all time and the last 12 months, and a row without today's price", async (t) => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const profile = (over) => ({
      profile: "active", step: 1, h_days: 200, sold_share: 0.4, first: "2023-02-01", start: null, end: "2026-12-17", sales: 7,
      take_profit: 0.18, wins: 5, cut_loss: -0.12, losses: 2, longer: { side: "losers", times: 1.8 }, buy_months: 12, months: 12,
      dividend_share: 0.25, habits: ["holds_losers_longer", "regular_buyer"],
      points: [{ market: "US", ticker: "AAPL", bucket: "us", date: "2025-05-02", units: 3, days: 120, pct: 0.3 }, { market: "TR", ticker: "THYAO", bucket: "tr", date: "2026-06-01", units: 40, days: 147, pct: -0.12 }],
      ...over,
    });
    const answer = {
      rows: [
        { market: "US", ticker: "OLD", currency: "USD", bucket: "us", from: "2024-01-02", to: "2025-05-02", bought: 1000, sold: 1300, realized: 300, dividends: 12, total: 312, pct: 0.312, would: null, since: null },
      ],
      profile: profile({ last12: profile({ profile: "trader", h_days: 45, habits: [], longer: null, take_profit: null, start: "2025-12-17" }) }),
    };
    let seen = [];
    const page = await open(v, {
      before: async (p) => {
        seen = await standIn(p, {
          "GET /api/holdings/sold": answer,
          "GET /api/holdings": { rows: [], total_try: 0, by_account: null, sold_count: 1 },
          "GET /api/settings": { number_format: "en", ccy_pair: { main: "TRY", beside: "USD" }, page_memory: {}, holdings_columns: [] },
        });
      },
    });
    await page.goto(`${v.base}/#/holdings/sold`);
    await page.locator(".sold[data-ready='1']").waitFor();
    // The Sold tab waits on nothing but its own answer, which brings its count.
    assert.deepEqual(seen.filter((x) => x.key === "GET /api/holdings"), []);
    assert.equal(await page.getByRole("button", { name: /^Sold/ }).locator(".tag").textContent(), "1");
    const facts = await page.locator('[data-fact="profile"]').allTextContents();
    assert.deepEqual(facts, ["Active: sells within a year", "Trader: sells within months"]);
    const all = await page.locator(".profile > div").first().textContent();
    assert.match(all, /7 months/);
    assert.match(all, /7 sales: 5 with a gain, 2 with a loss/);
    assert.match(all, /\+18\.0%/);
    assert.match(all, /Losers held 1\.8 times as long as winners/);
    assert.match(all, /Holds losers longer than winners, Buys regularly/);
    assert.match(await page.locator(".profile > div").nth(1).textContent(), /45 days/);
    await page.getByRole("img", { name: "Each sale: days held against the gain" }).waitFor();
    const row = page.locator("table.sold-rows tbody tr").first();
    assert.match(await row.textContent(), /OLD.*\+300\.00 USD.*\+312\.00 USD\+31\.2%–$/);
    await clean(page, "holdings-sold-profile");
    await page.getByRole("button", { name: "Hide amounts" }).click();
    assert.doesNotMatch(await row.textContent(), /300|1,000|1,300/);
    assert.match(await row.textContent(), /\+31\.2%/);
    // The holdings are asked for once they are shown.
    await page.getByRole("button", { name: "Held now" }).click();
    await until(() => seen.some((x) => x.key === "GET /api/holdings"), 5000, "the holdings asked for");
    await page.context().close();
  } finally {
    await v.close();
  }
});
