// What a person could not do from the page: open accounts of every kind,
// save every line the typed line reads, type numbers and days in their own
// format, type a price for an unpriced asset and follow a price refresh;
// figures that must agree wherever they show; a frame that shows at once.
// One program on the small hand-worked ledger for every check here.
import { test, before, after } from "node:test";
import { execFileSync } from "node:child_process";
import path from "node:path";
import assert from "node:assert/strict";
import { Vorn, open, launch, shutdown, until, standIn, hasSqlite } from "./harness.mjs";
import { seedSmallLedger, settled, en, USDTRY } from "./ledger-seed.mjs";

const skip = hasSqlite() ? false : "sqlite3 is not installed";
let v;

before(async () => {
  if (skip) return;
  v = await Vorn.start();
  await seedSmallLedger(v);
});

after(async () => {
  await shutdown();
  if (v) await v.close();
});

async function accounts() {
  return (await v.api("GET", "/api/accounts")).data.accounts;
}

async function ledgerRows() {
  return (await v.api("GET", "/api/ledger?limit=500")).data.rows;
}

function localToday(shift = 0) {
  const d = new Date();
  d.setDate(d.getDate() + shift);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

test("accounts of every kind the server offers, grouped as it groups them, each with its own fields", { skip }, async () => {
  const page = await open(v);
  await page.goto(`${v.base}/#/accounts`);
  const kind = page.getByLabel("Kind of account");
  await kind.waitFor();
  const offered = (await v.api("GET", "/api/accounts")).data;
  const groups = await page.locator("#open-kind optgroup").evaluateAll((gs) => gs.map((g) => [g.label, [...g.querySelectorAll("option")].map((o) => o.value)]));
  // Every group of the account model, in its order, holding its own kinds.
  assert.deepEqual(groups.map(([g]) => g), ["Cash and deposits", "Precious metals", "Broker cash", "Real estate"]);
  for (const [label, codes] of groups) {
    const code = Object.keys(offered.groups).find((g) => offered.groups[g] === label);
    for (const c of codes) assert.equal(offered.types[c].group, code, c);
  }
  const all = groups.flatMap(([, c]) => c);
  for (const c of ["TRY_DEMAND", "USD_DEMAND", "BES", "US_RET", "GOLD", "SILVER", "GOLD_CEYREK", "TR_CASH", "US_CASH", "PROPERTY"]) assert.ok(all.includes(c), c);
  // Time deposits are cash accounts with interest terms, not a kind of their own.
  assert.ok(!all.includes("TRY_TIME"));

  const openIt = async (name) => {
    await page.getByRole("button", { name: "Open the account" }).click();
    await page.getByText(`Account opened: ${name}`).waitFor();
  };
  // Gold in grams: a quantity and a price per gram, booked as its first buy.
  await kind.selectOption("GOLD");
  await page.getByLabel("Name", { exact: true }).fill("Gold box");
  await page.getByLabel("Grams").fill("25");
  await page.getByLabel("Price per gram (TRY)").fill("3,000");
  await openIt("Gold box");
  // Quarter coins count whole pieces.
  await kind.selectOption("GOLD_CEYREK");
  await page.getByLabel("Name", { exact: true }).fill("Quarters");
  await page.getByLabel("Number of coins").fill("3");
  await page.getByLabel("Price per coin (TRY)").fill("5000");
  await openIt("Quarters");
  // A time deposit: a lira account earning 45% a year until its maturity.
  await kind.selectOption("TRY_DEMAND");
  await page.getByLabel("Name", { exact: true }).fill("Vadeli");
  await page.getByLabel("Balance today").fill("50,000");
  await page.getByLabel(/It earns interest/).check();
  await page.getByLabel("Yearly interest rate, %").fill("45");
  await page.locator("#open-maturity").fill(localToday(60));
  await openIt("Vadeli");
  await kind.selectOption("US_CASH");
  await page.getByLabel("Name", { exact: true }).fill("Broker USD");
  await page.getByLabel("Balance today").fill("1200");
  await openIt("Broker USD");
  await kind.selectOption("PROPERTY");
  await page.getByLabel("Name", { exact: true }).fill("Flat");
  await page.getByLabel("Value today").fill("3,000,000");
  await openIt("Flat");

  const by = Object.fromEntries((await accounts()).map((a) => [a.type + ":" + a.name, a.amount]));
  assert.equal(by["GOLD:Gold box"], 25);
  assert.equal(by["GOLD_CEYREK:Quarters"], 3);
  assert.equal(by["TRY_DEMAND:Vadeli"], 50000);
  assert.equal(by["US_CASH:Broker USD"], 1200);
  assert.equal(by["PROPERTY:Flat"], 3000000);
  // The interest terms were kept with the account: 45% a year, as typed.
  const terms = execFileSync("sqlite3", [path.join(v.data, "tesk.db"), "SELECT t.rate, t.maturity FROM deposit_terms t JOIN balances b ON b.id=t.account_id WHERE b.label='Vadeli'"], { encoding: "utf8" });
  assert.equal(terms.trim(), `0.45|${localToday(60)}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("one figure everywhere: an unpriced coin, broker cash, a sale's realized gain, the Ledger's month totals", { skip }, async () => {
  // A stored dollar rate, so that the history has points of its own.
  await v.stop();
  execFileSync("sqlite3", [path.join(v.data, "tesk.db"), `INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2026-01-02',${USDTRY})`]);
  await v.run();
  // A fee entry of the held THYAO: a change of the ledger, so the history is rebuilt.
  const fee = await v.api("POST", "/api/ledger", { type: "Fee", market: "TR", ticker: "THYAO", date: "2026-06-02", amount: "10", currency: "TRY", note: "" });
  assert.equal(fee.status, 200, JSON.stringify(fee.data));
  await settled(v, until);

  // The coin has no price: today it counts as zero, and so on every day of the history.
  const points = (await v.api("GET", "/api/history")).data;
  const past = points.filter((p) => p.source !== "live" && p.date >= "2026-03-02");
  assert.ok(past.length > 0, "the history has points after the coin was bought");
  for (const p of past) assert.equal(p.buckets?.crypto?.try ?? 0, 0, p.date);

  const dash = (await v.api("GET", "/api/dashboard")).data;
  const page = await open(v);
  await page.goto(`${v.base}/#/`);
  // The figures the coin touches say how it is counted.
  await page.locator("[data-figure=unpriced]").first().filter({ hasText: "1 holding has no price: it counts as zero here, in the history and in the returns." }).waitFor();

  // Broker cash: the money at hand and the allocation show the same figure.
  const broker = dash.liquid.parts.broker;
  // The sale's money waits at the lira broker: it counts under BIST stocks.
  assert.ok(broker && broker.in && broker.in.tr, JSON.stringify(dash.liquid));
  const sum = Object.values(broker.in).reduce((s, x) => s + x.try, 0);
  assert.ok(Math.abs(sum - broker.try) < 0.005);
  assert.equal((await page.locator("[data-figure=liquid] ~ table tr", { hasText: "Cash at brokers" }).locator("td").textContent()).trim(), `${en(broker.try)} TRY`);
  await page.locator("[data-figure=broker-where]").filter({ hasText: "BIST stocks" }).waitFor();
  for (const [bucket, x] of Object.entries(broker.in)) {
    const row = page.locator(`.allocation tr[data-bucket=${bucket}] [data-figure=broker-in]`);
    assert.equal((await row.textContent()).trim(), `of which cash at brokers ${en(x.try, 0)} TRY`, bucket);
  }

  // The asset window: the realized gains of the rows add up to the one in its facts.
  await page.goto(`${v.base}/#/asset/TR/THYAO`);
  const facts = page.getByTestId("facts");
  await facts.waitFor();
  const factsRealized = (await facts.locator("[data-fact=realized] dd").textContent()).trim();
  // 40 sold at 280 bought at 250, less the fee entry of 10.
  assert.equal(factsRealized, `${en(1190)} TRY`);
  const cells = await page.locator("[data-testid=trades] tbody td[data-realized]").evaluateAll((tds) => tds.map((td) => td.getAttribute("data-realized")));
  assert.deepEqual(cells.map(Number).sort((a, b) => a - b), [-10, 1200]);
  assert.equal((await page.locator("[data-testid=trades] tfoot [data-figure=realized]").textContent()).trim(), `${en(1190)} TRY`);

  // The Ledger: each row's amount in the chosen currency beside its own, and
  // the month's total under that column.
  await page.goto(`${v.base}/#/ledger`);
  const head = page.locator("table thead th");
  await head.first().waitFor();
  const names = (await head.allTextContents()).map((x) => x.trim());
  const col = names.indexOf("Amount in TRY");
  assert.ok(col > names.indexOf("Amount"), names.join("|"));
  const june = page.locator("tbody", { has: page.getByRole("rowheader", { name: "June 2026" }) });
  const monthCell = june.locator("tr.month td[data-figure=month-total]");
  const at = await monthCell.evaluate((td) => {
    let n = 0;
    for (let c = td.previousElementSibling; c; c = c.previousElementSibling) n += c.colSpan || 1;
    return n;
  });
  assert.equal(at, col);
  // The June rows: the sale of 40 THYAO at 280 and the fee of 10, both lira.
  // The totals follow the rows.
  await monthCell.filter({ hasText: `${en(11200 - 10)} TRY` }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the typed line saves what it reads: a dividend, a gold buy and a Turkish line with a suffix after an apostrophe", { skip }, async () => {
  const page = await open(v);
  await page.goto(`${v.base}/#/ledger`);
  const line = page.getByLabel("New entry");
  await line.waitFor();
  const save = async (text, hint) => {
    await line.fill(text);
    await page.locator("#typed-hint").filter({ hasText: hint }).waitFor();
    await line.press("Enter");
    // A warning is shown once; Enter again saves.
    await until(async () => {
      if ((await line.inputValue()) === "") return true;
      if (await page.locator("#typed-hint .warning").count()) await line.press("Enter");
      const problem = await page.locator("#typed-problem").textContent();
      assert.equal(problem, "", `${text}: ${problem}`);
      return false;
    }, 20000, `"${text}" saved`);
  };
  const gold = () => accounts().then((list) => list.filter((a) => a.type === "GOLD").reduce((s, a) => s + a.amount, 0));
  const goldBefore = await gold();
  await save("dividend THYAO 120 2026-05-15", "Dividend");
  await save("buy 5 gram altın at 3000", "Gold");
  await save("THYAO 10 adet 250 TL'den aldım 3 March 2026", "THYAO");
  const rows = await ledgerRows();
  const dividend = rows.find((r) => r.type === "Dividend" && r.ticker === "THYAO");
  assert.ok(dividend, "the dividend saved");
  assert.equal(dividend.date, "2026-05-15");
  assert.ok(rows.some((r) => r.type === "Buy" && r.ticker === "THYAO" && r.qty === 10 && r.price === 250 && r.date === "2026-03-03"), "the Turkish line saved as read");
  assert.equal(await gold(), goldBefore + 5);

  // A server that cannot be reached is a sentence, never the browser's own words.
  await page.route("**/api/entry/check", (r) => r.abort());
  await line.fill("buy 1 THYAO 300");
  await page.locator("#typed-hint").filter({ hasText: "300" }).waitFor();
  await line.press("Enter");
  const problem = page.locator("#typed-problem");
  await problem.filter({ hasText: "cannot be reached" }).waitFor();
  assert.doesNotMatch(await problem.textContent(), /TypeError|Failed to fetch/);
  await page.unroute("**/api/entry/check");
  await page.context().close();
});

test("every field reads the person's number format: 250,5 in Turkish format", { skip }, async () => {
  await v.api("PUT", "/api/settings/number_format", { value: "tr" });
  try {
    const page = await open(v);
    await page.goto(`${v.base}/#/ledger`);
    await page.getByRole("button", { name: "Add by form" }).click();
    const form = page.getByRole("form", { name: "Add an entry" });
    await form.getByLabel("Market").selectOption("TR");
    await form.getByLabel("Code").fill("THYAO");
    await form.getByLabel("Quantity").fill("2");
    await form.getByLabel("Price").fill("250,5");
    await form.getByLabel("Fee").fill("1,25");
    await form.getByRole("button", { name: "Add the entry" }).click();
    await page.getByText("Entry saved").waitFor();
    const rows = await ledgerRows();
    assert.ok(rows.some((r) => r.ticker === "THYAO" && r.qty === 2 && r.price === 250.5), JSON.stringify(rows.filter((r) => r.ticker === "THYAO")));
    await page.context().close();
  } finally {
    await v.api("PUT", "/api/settings/number_format", { value: "en" });
  }
});

test("a price typed for an unpriced coin, and a refresh's progress and outcome", { skip }, async () => {
  let asked = 0;
  let answers = 0;
  // The stand-in answers at once (it cannot wait on the program): the data
  // version is the program's own as the test begins.
  const version = (await v.api("GET", "/api/sync")).data.version;
  const stand = {
    "POST /api/refresh": () => {
      asked++;
      return { queued: true };
    },
    // The queue runs the prices job with its progress, then tells how it ended.
    "GET /api/sync": () => {
      if (!asked) return { version, busy: false, job: null, label: null, done: 0, total: 0, waiting: [], last: {} };
      if (++answers < 4) return { version, busy: true, job: "prices", label: "Refreshing prices", done: 3, total: 10, waiting: [], last: {} };
      return { version, busy: false, job: null, label: null, done: 0, total: 0, waiting: [], last: { prices: { at: "2026-12-17T10:00:00", ok: false, message: "No price source answered" } } };
    },
  };
  const page = await open(v, { before: (p) => standIn(p, stand) });
  await page.goto(`${v.base}/#/asset/CR/BTC`);
  await page.getByTestId("quote").filter({ hasText: "No price is known" }).waitFor();
  await page.getByLabel("Price today (USD)").fill("41,000");
  await page.getByRole("button", { name: "Save the price" }).click();
  await page.getByTestId("quote").filter({ hasText: "41,000.00 USD" }).waitFor();

  await page.getByRole("button", { name: "Refresh prices" }).click();
  await page.getByRole("status").filter({ hasText: "Refreshing prices 3 of 10" }).waitFor();
  await page.getByText("The price refresh failed: No price source answered").waitFor();

  const fav = await fetch(`${v.base}/favicon.ico`);
  assert.equal(fav.status, 200);
  assert.equal(fav.headers.get("content-type"), "image/x-icon");
  await page.context().close();
});

test("the typed line's hint on the Turkish page is in Turkish", { skip }, async () => {
  const page = await open(v, { locale: "tr-TR" });
  await page.goto(`${v.base}/#/ledger`);
  const line = page.locator("#typed-line");
  await line.waitFor();
  assert.equal(await line.getAttribute("placeholder"), "al 10 AAPL fiyat 150");
  await line.fill("temettü THYAO 120");
  await page.locator("#typed-hint").filter({ hasText: "Temettü · THYAO (TR)" }).waitFor();
  await line.fill("al 1 THYAO");
  await page.locator("#typed-hint").filter({ hasText: "Alış · THYAO (TR)" }).filter({ hasText: "Eksik olan: Fiyat" }).waitFor();
  await page.context().close();
});

test("the Turkish page: days typed day first in every day field, and the accounts the program made in Turkish", { skip }, async () => {
  const page = await open(v, { locale: "tr-TR" });
  await page.goto(`${v.base}/#/ledger`);
  await page.locator("#ledger-from").waitFor();
  await page.locator("button", { hasText: "Formla ekle" }).click();
  const date = page.locator("#ef-date");
  await date.waitFor();
  // No field of the browser's own, which would show mm/dd/yyyy.
  assert.equal(await page.locator("input[type=date]").count(), 0);
  assert.equal(await date.getAttribute("placeholder"), "gg.aa.yyyy");
  await page.locator("#ef-type").selectOption("Fee");
  await page.locator("#ef-market").selectOption("US");
  await page.locator("#ef-ticker").fill("AAPL");
  await date.fill("3.07.2026");
  await page.locator("#ef-amount").fill("2,5");
  await page.locator("#ef-currency").fill("USD");
  await page.locator("button", { hasText: "Kaydı ekle" }).click();
  await page.getByText("Kayıt eklendi").waitFor();
  const rows = await ledgerRows();
  assert.ok(rows.some((r) => r.type === "Fee" && r.ticker === "AAPL" && r.date === "2026-07-03"), JSON.stringify(rows.filter((r) => r.type === "Fee")));
  // The Ledger's own day filter reads a day in words too.
  await page.locator("#ledger-from").fill("3 Temmuz 2026");
  await page.locator("#ledger-to").fill("03.07.2026");
  await until(async () => (await page.locator("table tbody tr:not(.month)").count()) === 1, 15000, "one row on 3 July");

  // The broker cash accounts the program made for the trades, named in Turkish.
  await page.goto(`${v.base}/#/accounts`);
  await page.locator("main table").first().waitFor();
  const text = await page.locator("main").textContent();
  assert.doesNotMatch(text, /Broker cash account/);
  assert.match(text, /Aracı kurumdaki nakit \(TL\)/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the frame shows before the settings answer; the chart code comes with the first chart; the history's progress", { skip }, async () => {
  const b = await launch();
  const context = await b.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/settings", async (route) => {
    await held;
    await route.continue();
  });
  // The history is being built: the queue says so.
  await page.route("**/api/sync", (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ version: "x", busy: true, job: "history", label: "Filling price history", done: 2, total: 5, waiting: ["rebuild"], last: {} }) }),
  );
  const chunks = [];
  page.on("response", async (r) => {
    if (/\/chunk-[^/]*\.js$/.test(new URL(r.url()).pathname)) chunks.push((await r.body()).length);
  });
  await page.goto(`${v.base}/open/${v.key}`);
  // Nothing answered the settings yet, and the frame is there.
  await page.getByTestId("opening").waitFor();
  assert.equal(await page.locator(".brand").textContent(), "Vorn");
  release();
  await page.waitForSelector("#app[data-ready='1']");
  await page.goto(`${v.base}/#/ledger`);
  await page.locator("#typed-line").waitFor();
  // The Ledger draws no chart: the chart code was never fetched.
  assert.ok(chunks.every((n) => n < 100000), JSON.stringify(chunks));
  await page.goto(`${v.base}/#/`);
  await page.getByTestId("history-progress").filter({ hasText: "The history is being worked out: Filling price history 2 of 5" }).waitFor();
  await page.locator(".chart svg").first().waitFor();
  assert.ok(chunks.some((n) => n >= 100000), JSON.stringify(chunks));
  assert.deepEqual(errors, []);
  await context.close();
});
