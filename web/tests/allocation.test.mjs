// The Allocation, Currency risk, Property, Next money and Labels screens
// against the real program on a small ledger: 600,000 lira in the bank, 10,000 dollars of
// US shares at 40 lira, a flat worth 2,000,000 lira with a 500,000 lira
// mortgage linked to it. Each screen's figures are the API's.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { Vorn, open, shutdown, hasSqlite } from "./harness.mjs";
import { clean, moneyText, pctText, HIDDEN } from "./seed.mjs";

after(shutdown);

function sql(data, text) {
  execFileSync("sqlite3", [path.join(data, "tesk.db")], { input: text, stdio: ["pipe", "ignore", "pipe"] });
}

async function ok(v, method, p, body) {
  const r = await v.api(method, p, body);
  assert.ok(r.status >= 200 && r.status < 300, `${method} ${p}: ${r.status} ${JSON.stringify(r.data)}`);
  return r.data;
}

function cpi() {
  const rows = [];
  for (const [year, level] of [[2023, 100], [2024, 130]])
    for (let m = 1; m <= 12; m++) rows.push(`('BENCH','CPI','${year}-${String(m).padStart(2, "0")}-01',${level})`);
  return rows.join(",");
}

const cells = (page, sel) => page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent.trim()));

test("allocation, currency risk and property show the API's figures", async (t) => {
  if (!hasSqlite()) {
    t.skip("no sqlite3 to write the ledger into the data file");
    return;
  }
  const v = await Vorn.start();
  try {
    await ok(v, "POST", "/api/guest/start", {});
    await ok(v, "PUT", "/api/settings/number_format", { value: "en" });
    const today = new Date().toISOString().slice(0, 10);
    sql(
      v.data,
      `INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) VALUES ('FX','USDTRY',40,'${today}T10:00:00','manual',1),('FX','EURTRY',44,'${today}T10:00:00','manual',1),('US','ABC',100,'${today}T10:00:00','manual',1);\n` +
        `INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',600000);\n` +
        `INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) SELECT id, '2025-01-01', 600000, NULL, 'Opening balance', 0, '2025-01-01T10:00:00', 'opening' FROM balances WHERE label='Bank';\n` +
        `INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2025-01-02','ABC',100,90);\n` +
        `INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('mortgage','Home loan','TRY',500000,'2025-01-01',0,0);\n` +
        // The consumer price index: 100 through 2023, 130 through 2024, so
        // the rent year from January 2025 may rise by 30 %.
        `INSERT INTO price_history(market, symbol, date, close) VALUES ${cpi()};\n`,
    );
    const flat = await ok(v, "POST", "/api/property", { name: "Sea flat", value: 2000000, cost: 1600000, date: "2025-01-01" });
    await ok(v, "PUT", "/api/debts/1/property", { property_id: flat.account_id });
    // Rent of 10,000 from January 2024, raised to the limit in January 2025.
    for (const [date, amount] of [["2024-01-05", 10000], ["2024-06-05", 10000], ["2024-12-05", 10000], ["2025-01-05", 13000], ["2025-02-05", 13000]])
      await ok(v, "POST", `/api/property/${flat.account_id}/rent`, { date, amount });
    await ok(v, "PUT", "/api/settings/exposure_targets", { value: { equity: 33.33, cash: 33.33, fixed_income: 33.34 } });

    const alloc = await ok(v, "GET", "/api/allocation?by=exposure");
    const fx = await ok(v, "GET", "/api/currency-exposure");
    const props = await ok(v, "GET", "/api/property");
    // By hand: the bank is cash, the shares are equity; the flat stays out.
    assert.equal(alloc.find((r) => r.id === "cash").try, 600000);
    assert.equal(alloc.find((r) => r.id === "equity").try, 400000);
    // The mortgage counts against the lira even though the flat does not.
    assert.equal(fx.total_try, 500000);
    assert.equal(props.rows[0].equity_try, 1500000);

    const page = await open(v);
    // Allocation.
    await page.goto(`${v.base}/#/allocation`);
    await page.locator("[data-testid=alloc] tbody tr").first().waitFor();
    const rows = await page.locator("[data-testid=alloc] tbody tr").evaluateAll((rs) =>
      rs.map((r) => [r.dataset.group, ...Array.from(r.querySelectorAll("td")).map((c) => c.textContent.trim())]),
    );
    assert.deepEqual(rows.map((r) => r[0]), alloc.map((r) => r.id));
    for (const [id, value, share, classified, target] of rows) {
      const a = alloc.find((r) => r.id === id);
      assert.equal(value, moneyText(a.try, "TRY"), `${id} value`);
      assert.equal(share, pctText(a.share), `${id} share`);
      assert.equal(classified, pctText(a.share_classified), `${id} classified share`);
      if (id === "equity") assert.equal(target, pctText(0.3333));
    }
    await clean(page, "allocation");

    // Currency risk, then a move of the person's own.
    await page.goto(`${v.base}/#/currency-risk`);
    await page.locator("[data-testid=groups] tbody tr").first().waitFor();
    assert.equal(await page.locator("[data-testid=total]").textContent(), moneyText(fx.total_try, "TRY"));
    const groups = await page.locator("[data-testid=groups] tbody tr").evaluateAll((rs) =>
      rs.map((r) => [r.dataset.group, ...Array.from(r.querySelectorAll("td")).map((c) => c.textContent.trim())]),
    );
    assert.deepEqual(groups.map((g) => g[0]), fx.groups.map((g) => g.id));
    for (const [id, owned, owed, net, share] of groups) {
      const g = fx.groups.find((x) => x.id === id);
      assert.equal(owned, moneyText(g.owned_try, "TRY"));
      assert.equal(owed, moneyText(g.owed_try, "TRY"));
      assert.equal(net, moneyText(g.try, "TRY"));
      assert.equal(share, pctText(g.share));
    }
    const us = fx.whatif.find((w) => w.id === "us_down");
    assert.equal(
      (await cells(page, "[data-move=us_down] td"))[1],
      moneyText(us.try, "TRY"),
    );
    const moved = await ok(v, "GET", "/api/currency-exposure?us_down=-50");
    const input = page.locator("[data-move=us_down] input");
    await input.fill("-50");
    await input.press("Enter");
    const want = moneyText(moved.whatif.find((w) => w.id === "us_down").try, "TRY");
    await page.waitForFunction(
      (w) => document.querySelector("[data-move=us_down] td:nth-of-type(2)")?.textContent.trim() === w,
      want,
    );
    await clean(page, "currency-risk");

    // Property.
    await page.goto(`${v.base}/#/property`);
    const card = page.locator(`[data-testid=property-${flat.account_id}]`);
    await card.waitFor();
    const p = props.rows[0];
    assert.equal(await card.locator("[data-testid=value]").textContent(), moneyText(p.value, "TRY"));
    assert.equal(await card.locator("[data-testid=owed]").textContent(), moneyText(p.owed_try, "TRY"));
    assert.equal(await card.locator("[data-testid=equity]").textContent(), moneyText(p.equity_try, "TRY"));
    assert.equal(await card.locator("[data-testid=yield]").textContent(), pctText(p.rent_yield));
    // The rent line as a chart: each month's figures in its tooltip are the API's.
    const rl = (await ok(v, "GET", `/api/property/${flat.account_id}/rent-line`)).line;
    assert.equal(rl.months.length, 14);
    assert.ok(Math.abs(rl.months.find((m) => m.m === "2025-01").line - 13000) < 1e-6);
    assert.equal(rl.raises.length, 1);
    assert.ok(Math.abs(rl.raises[0].limit - 0.3) < 1e-12);
    const section = page.locator("section.card", { has: card });
    await section.locator("summary", { hasText: /^Rent$/ }).click();
    const chart = section.locator("[data-testid=rent-chart] .chart");
    await chart.locator("svg").waitFor();
    await chart.scrollIntoViewIfNeeded();
    // The chart was made while the section was closed: hover only once it
    // has taken the width of its box.
    await page.waitForFunction(() => {
      const box = document.querySelector("[data-testid=rent-chart] .chart");
      const svg = box?.querySelector("svg");
      return !!svg && box.clientWidth > 0 && Number(svg.getAttribute("width")) === box.clientWidth;
    });
    const box = await chart.boundingBox();
    // The tooltip's month and figures are read in one step: a chart drawn
    // again meanwhile (background work finishing) takes its tooltip away.
    const shown = (want) =>
      page
        .waitForFunction(
          (w) => {
            const tip = document.querySelector("[data-testid=rent-chart] [data-month]")?.parentElement;
            if (tip?.querySelector("[data-month]")?.textContent !== w) return null;
            return { paid: tip.querySelector("[data-paid]")?.textContent, line: tip.querySelector("[data-line]")?.textContent };
          },
          want,
          { timeout: 5000 },
        )
        .then((h) => h.jsonValue(), () => null);
    for (let i = 0; i < rl.months.length; i++) {
      const m = rl.months[i];
      const x = box.x + 72 + ((i + 0.5) * (box.width - 96)) / rl.months.length;
      // A pointer that lands before the chart listens is moved again.
      let seen = null;
      for (let tries = 0; tries < 4 && !seen; tries++) {
        await page.mouse.move(x, box.y + box.height / 2 + tries * 4);
        seen = await shown(m.m);
      }
      assert.ok(seen, `the tooltip of ${m.m}`);
      assert.equal(seen.paid, `Rent received: ${moneyText(m.paid, "TRY")}`);
      assert.equal(seen.line, `Rent line: ${moneyText(m.line, "TRY")}`);
    }
    await page.mouse.move(0, 0);
    // Privacy hides the amounts.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    assert.ok((await card.locator("[data-testid=equity]").textContent()).startsWith(HIDDEN));
    await page.getByRole("button", { name: "Show amounts" }).click();
    await clean(page, "property");

    // Next money: the split of 1000 lira toward the saved targets.
    const split = await ok(v, "GET", "/api/next-money?amount=1000&ccy=TRY");
    await page.goto(`${v.base}/#/next-money`);
    await page.getByLabel("Amount").fill("1000");
    await page.getByRole("button", { name: "Split" }).click();
    await page.locator("[data-testid=split] tbody tr").first().waitFor();
    const adds = await page.locator("[data-testid=split] tbody tr").evaluateAll((rs) =>
      rs.map((r) => [r.dataset.group, r.querySelectorAll("td")[2].textContent.trim()]),
    );
    assert.deepEqual(adds, split.rows.map((r) => [r.id, moneyText(r.add, "TRY")]));
    await clean(page, "next-money");

    // Labels: one made on the manager shows as a chip of the Holdings filter.
    await page.goto(`${v.base}/#/labels`);
    await page.getByLabel("New label").fill("Core");
    await page.getByRole("button", { name: "Add label" }).click();
    await page.locator(".label-row").first().waitFor();
    await clean(page, "labels");

    // Put on the shares and on the bank, each Holdings row shows its labels
    // as the label list names them; the flat carries none.
    const made = await ok(v, "POST", "/api/labels", { name: "Income" });
    const list = await ok(v, "GET", "/api/labels");
    const core = list.labels.find((l) => l.name === "Core");
    const bank = (await ok(v, "GET", "/api/holdings")).rows.find((r) => r.label === "Bank");
    await ok(v, "PUT", "/api/labels/assign", { ref: "h:US/ABC", labels: [core.id, made.id] });
    await ok(v, "PUT", "/api/labels/assign", { ref: `a:${bank.id}`, labels: [made.id] });
    const linked = await ok(v, "GET", "/api/labels");
    const named = Object.fromEntries(linked.labels.map((l) => [l.id, l.name]));
    const wanted = (ref) => (linked.links[ref] ?? []).map((id) => named[id]);
    await page.goto(`${v.base}/#/holdings`);
    await page.locator(".screen.holdings[data-ready='1'] tr[data-key='US/ABC'] .chip").first().waitFor();
    const chips = (key) => cells(page, `tr[data-key='${key}'] th .chip`);
    assert.deepEqual(await chips("US/ABC"), wanted("h:US/ABC"));
    assert.equal((await chips("US/ABC")).length, 2);
    assert.deepEqual(await chips(`acct/${bank.id}`), wanted(`a:${bank.id}`));
    assert.deepEqual(await chips(`acct/${bank.id}`), ["Income"]);
    assert.deepEqual(await chips(`acct/${flat.account_id}`), []);
    await clean(page, "holdings-chips");

    // The same screens in Turkish and the light theme load without a fault.
    await ok(v, "PUT", "/api/settings/language", { value: "tr" });
    const tr = await open(v, { colorScheme: "light", locale: "tr-TR" });
    await tr.goto(`${v.base}/#/allocation`);
    await tr.locator("[data-testid=alloc] tbody tr").first().waitFor();
    await clean(tr, "allocation-tr");
    await tr.goto(`${v.base}/#/property`);
    const trCard = tr.locator("section.card", { has: tr.locator(`[data-testid=property-${flat.account_id}]`) });
    await trCard.locator("summary", { hasText: /^Kira$/ }).click();
    await trCard.locator("[data-testid=rent-chart] .chart svg").waitFor();
    await clean(tr, "property-tr");
  } finally {
    await v.close();
  }
});
