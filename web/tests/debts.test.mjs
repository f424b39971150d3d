// The Debts screen, a deposit's interest panel and a coin's staking panel
// against the real program on a small ledger worked by hand:
//
//   Bank (TRY account) opened with 20,000 TRY; Deposit (TRY) with 100,000 TRY
//   a loan of 12,000 TRY at 12 % a year paying 1,000 a month, entered today
//   a card whose statement of 2,500 TRY closed today
//   0.5 BTC bought at 40,000 USD, typed price 40,000 USD
//
// Net worth falls by what the debts owe today (14,500 TRY), the screen's
// figures are the API's, and a payment from Bank moves both.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shutdown, until } from "./harness.mjs";
import { clean } from "./seed.mjs";
import { en, settled } from "./ledger-seed.mjs";

after(shutdown);

async function ok(v, method, p, body) {
  const r = await v.api(method, p, body);
  assert.equal(r.status, 200, `${method} ${p}: ${JSON.stringify(r.data)}`);
  return r.data;
}

test("debts, interest and staking: the screens show the API's figures and net worth falls by the debt", async () => {
  const v = await Vorn.start();
  try {
    await ok(v, "POST", "/api/guest/start", {});
    await ok(v, "PUT", "/api/settings/number_format", { value: "en" });
    const bank = (await ok(v, "POST", "/api/accounts/open", { name: "Bank", currency: "TRY", amount: "20000", source: "opening" })).account_id;
    const deposit = (await ok(v, "POST", "/api/accounts/open", { name: "Deposit", currency: "TRY", amount: "100000", source: "opening" })).account_id;
    await ok(v, "PUT", "/api/quotes/CR/BTC", { price: 40000 });
    const today = (await ok(v, "GET", "/api/debts")).today;
    await ok(v, "POST", "/api/ledger", { type: "Buy", market: "CR", ticker: "BTC", date: today, qty: "0.5", price: "40000", fee: 0, note: "" });
    await settled(v, until);
    const before = (await ok(v, "GET", "/api/dashboard")).networth.total_try;

    const page = await open(v);
    await page.goto(`${v.base}/#/debts`);
    await page.getByRole("heading", { name: "Debts", level: 1 }).waitFor();
    await page.getByText("No debts yet", { exact: false }).waitFor();

    // A loan typed into the form.
    await page.getByRole("button", { name: "Add a debt" }).click();
    await page.getByLabel("Name").fill("Car loan at the bank");
    await page.getByLabel("What you owe").fill("12000");
    await page.getByLabel("Yearly rate (%)").fill("12");
    await page.getByLabel("Monthly payment").fill("1000");
    await page.getByRole("button", { name: "Add the debt" }).click();
    await page.locator("[data-testid=debt-row]").first().waitFor();
    // A card added through the API and typed again under its name: one card.
    await ok(v, "POST", "/api/debts", { kind: "card", name: "Visa", balance: 2000, as_of: today });
    const again = await ok(v, "POST", "/api/debts", { kind: "card", name: " visa", balance: 2500, as_of: today });
    assert.equal(again.merged, true);

    await page.reload();
    await page.locator("[data-testid=debt-row]").nth(1).waitFor();
    const api = await ok(v, "GET", "/api/debts");
    assert.equal(api.rows.length, 2);
    assert.equal(api.total_try, 14500);
    const owed = await page.locator("[data-testid=debt-now]").allTextContents();
    assert.deepEqual(owed, api.rows.map((r) => `${en(r.now)} ${r.currency}`));
    assert.equal(await page.getByTestId("debt-total").textContent(), `${en(api.total_try)} TRY`);
    await page.locator(".debts .chart[role=img]").waitFor();
    await clean(page, "debts");

    // Net worth on the Dashboard falls by what the debts owe.
    await settled(v, until);
    const after = (await ok(v, "GET", "/api/dashboard")).networth;
    assert.equal(after.total_try, before - 14500);
    await page.goto(`${v.base}/#/dashboard`);
    await page.locator(".dashboard[data-ready='1']").waitFor();
    assert.equal(await page.locator('[data-figure="networth"]').textContent(), `${en(after.total_try)} TRY`);

    // A payment of the card from Bank, by keyboard: the row and Bank follow.
    await page.goto(`${v.base}/#/debts`);
    const card = api.rows.find((r) => r.kind === "card");
    await page.getByRole("button", { name: `Pay ${card.name}` }).focus();
    await page.keyboard.press("Enter");
    await page.getByLabel("Paid from").selectOption({ label: "Bank" });
    await page.getByRole("button", { name: "Record the payment" }).click();
    await until(async () => (await ok(v, "GET", "/api/debts")).total_try === 12000, 15000, "the card paid");
    const paid = await ok(v, "GET", "/api/debts");
    await until(async () => (await page.getByTestId("debt-total").textContent()) === `${en(paid.total_try)} TRY`, 15000, "the total on the screen");
    const accounts = await ok(v, "GET", "/api/accounts");
    assert.equal(accounts.accounts.find((a) => a.id === bank).amount, 17500);
    // A refusal shows the server's sentence next to the form.
    const loan = paid.rows.find((r) => r.kind === "loan");
    await page.getByRole("button", { name: `Pay ${loan.name}` }).click();
    await page.getByLabel("Amount (TRY)").fill("20000");
    await page.getByRole("button", { name: "Record the payment" }).click();
    await page.getByText("That is more than you owe on that day", { exact: false }).waitFor();

    // Privacy hides the amounts.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    assert.match(await page.getByTestId("debt-total").textContent(), /^\u2022+ TRY$/);
    await page.getByRole("button", { name: "Show amounts" }).click();

    // The interest panel of the deposit: switched on, its figures the API's.
    await page.goto(`${v.base}/#/accounts`);
    await page.getByText("Interest of Deposit").click();
    const panel = page.getByTestId(`interest-${deposit}`);
    await panel.getByLabel("Yearly rate (%)").fill("36.5");
    await panel.getByLabel("Tax withheld (%)").fill("15");
    const mat = new Date(Date.parse(today + "T00:00:00Z") + 30 * 86400000).toISOString().slice(0, 10);
    await panel.getByLabel("Maturity date").fill(mat);
    await panel.getByRole("button", { name: "Switch interest on" }).click();
    await panel.getByTestId("interest-panel").waitFor();
    const dep = (await ok(v, "GET", "/api/deposits")).terms.find((x) => x.account_id === deposit);
    // 30 days of 100 lira, 15 % withheld.
    assert.ok(Math.abs(dep.net - 2550) < 1e-6, JSON.stringify(dep));
    assert.equal(await panel.getByTestId("interest-net").textContent(), `${en(dep.net)} TRY`);
    await clean(page, "interest-panel");

    // The staking panel of the coin.
    await page.goto(`${v.base}/#/asset/CR/BTC`);
    const staking = page.getByTestId("staking-panel");
    await staking.waitFor();
    await staking.getByLabel("Yearly yield (%)").fill("5");
    await staking.getByLabel("This coin is staked").check();
    await until(async () => (await ok(v, "GET", "/api/staking")).enabled.length === 1, 15000, "staking on");
    assert.equal((await ok(v, "GET", "/api/staking")).enabled[0].apy, 0.05);
    // The window asks again after the change; the shot waits for its panel.
    await until(async () => (await page.getByTestId("staking-panel").count()) === 1 && (await page.getByText("Staked since").count()) === 1, 15000, "the panel shown again");
    await clean(page, "staking-panel");

    // In Turkish and the light theme the screen reads in Turkish.
    const tr = await open(v, { locale: "tr-TR", colorScheme: "light" });
    await tr.goto(`${v.base}/#/debts`);
    await tr.getByRole("heading", { name: "Borçlar", level: 1 }).waitFor();
    await tr.getByRole("button", { name: "Borç ekle" }).waitFor();
    await clean(tr, "debts-tr");
  } finally {
    await v.close();
  }
});
