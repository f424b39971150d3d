// A Eurobond's price in the page: typed in % of par in the trade form, in its
// change form and in the bond's window, kept as a fraction of par. A change
// saved without touching the price keeps it; a typed price that can only be
// a mistake is refused with the server's sentence.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shutdown, until } from "./harness.mjs";

after(shutdown);

const BOND = "XS1234567890";

test("a Eurobond's price is shown and typed in % of par and kept exactly", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    // The Turkish number format (the default): "98,5" and "98.500" read differently.
    const day = new Date(Date.now() - 40 * 86400e3).toISOString().slice(0, 10);
    const add = await v.api("POST", "/api/ledger", { type: "Buy", market: "EB", ticker: BOND, date: day, qty: 10000, price: 98.5, fee: 0 });
    assert.equal(add.status, 200, JSON.stringify(add.data));
    const stored = async () => {
      const rows = (await v.api("GET", "/api/ledger")).data.rows.filter((r) => r.ticker === BOND);
      assert.equal(rows.length, 1);
      return rows[0];
    };
    const before = await stored();
    assert.equal(before.price, 0.985);

    const page = await open(v);
    await page.goto(`${v.base}/#/ledger`);
    await page.getByRole("button", { name: new RegExp(`^Change Buy ${BOND}`) }).click();
    const form = page.getByRole("form", { name: "Change the entry" });
    assert.equal(await form.getByLabel("Price").inputValue(), "98,5", "the add form's unit, in the person's format");
    await form.getByLabel("Note").fill("checked");
    await form.getByRole("button", { name: "Save the change" }).click();
    await page.getByText("Entry changed").waitFor();
    const after = await until(async () => {
      const r = await stored();
      return r.note === "checked" ? r : null;
    }, 20000, "the change saved");
    assert.equal(after.price, 0.985, "a save without touching the price keeps it");
    assert.equal(after.qty, 10000);

    // The bond's window takes and shows the price in % of par.
    await page.goto(`${v.base}/#/asset/EB/${BOND}`);
    const price = page.getByLabel("Price today (% of par)");
    await price.fill("99,5");
    await page.getByRole("button", { name: "Save the price" }).click();
    await until(async () => (await v.api("GET", `/api/asset/EB/${BOND}`)).data.quote?.price === 0.995, 20000, "the typed price kept");
    const a = (await v.api("GET", `/api/asset/EB/${BOND}`)).data;
    assert.ok(Math.abs(a.position.value - 9950) < 1e-6, `10,000 of face value at 99.5 % is 9,950, not ${a.position.value}`);
    await page.getByTestId("quote").filter({ hasText: "99,500" }).waitFor();
    assert.match(await page.getByTestId("quote").textContent(), /99,500%? of par|%99,500 of par/);
    // What was paid reads in the same unit.
    assert.match(await page.locator("[data-fact=avg_cost] dd").textContent(), /98,500.* of par/);

    // A price that can only be a mistake is refused and changes nothing.
    await price.fill("990");
    await page.getByRole("button", { name: "Save the price" }).click();
    await page.locator("#asset-price-p").filter({ hasText: "Enter the price as a % of par, between 0 and 300" }).waitFor();
    assert.equal((await v.api("GET", `/api/asset/EB/${BOND}`)).data.quote.price, 0.995);
    assert.deepEqual(page.errors, []);
  } finally {
    await v.close();
  }
});
