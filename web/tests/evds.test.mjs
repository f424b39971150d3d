// The person's EVDS key in Settings: saved from its field, never shown or
// answered again, refused with the server's sentence when it cannot be a
// key, and removed again.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shutdown, until, axe } from "./harness.mjs";

after(shutdown);

test("Settings saves, hides and removes the EVDS key", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const page = await open(v);
    await page.goto(`${v.base}/#/settings`);
    const form = page.getByRole("form", { name: "EVDS key" });
    const field = form.getByLabel("EVDS key");
    const state = page.getByTestId("evds-state");
    await state.filter({ hasText: "No key is saved" }).waitFor();
    assert.equal(await field.getAttribute("type"), "password");

    // A blank inside cannot be part of a key: refused, nothing saved.
    await field.fill("Ab12 cD34");
    await form.getByRole("button", { name: "Save the key" }).click();
    await page.locator("#evds-key-p").filter({ hasText: "Paste the EVDS key as it was given to you" }).waitFor();
    assert.equal((await v.api("GET", "/api/settings")).data.evds.set, false);

    await field.fill("  Ab12cD34  ");
    await form.getByRole("button", { name: "Save the key" }).click();
    await state.filter({ hasText: "A key of yours is saved" }).waitFor();
    assert.equal(await field.inputValue(), "", "the field empties once the key is kept");
    assert.equal(await page.locator("#evds-key-p").textContent(), "");
    const listing = await v.api("GET", "/api/settings");
    assert.deepEqual(listing.data.evds, { set: true, via: "key", last: null });
    assert.ok(!JSON.stringify(listing.data).includes("Ab12cD34"), "the key is never answered");
    // After a reload the screen still knows a key is saved, and shows nothing of it.
    await page.reload();
    await state.filter({ hasText: "A key of yours is saved" }).waitFor();
    assert.ok(!(await page.content()).includes("Ab12cD34"));
    assert.deepEqual(await axe(page), []);

    await form.getByRole("button", { name: "Remove the key" }).click();
    await state.filter({ hasText: "No key is saved" }).waitFor();
    await until(async () => (await v.api("GET", "/api/settings")).data.evds.set === false, 10000, "the key removed");
    assert.equal(await form.getByRole("button", { name: "Remove the key" }).count(), 0);
    assert.deepEqual(page.errors, []);
  } finally {
    await v.close();
  }
});
