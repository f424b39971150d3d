// The Import screen against the real program: a small file is previewed with
// its problem row, a file with unknown headings asks for its columns, the
// commit writes the rows and the Ledger shows them at once; in Turkish and
// the light theme too.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Vorn, axe, open, shot, shutdown, until } from "./harness.mjs";

after(shutdown);

const FILE = [
  "Date,Type,Market,Ticker,Quantity,Price,Fee,Currency,Note",
  "2024-03-04,Buy,US,AAPL,10,150.25,1,USD,first lot",
  "2024-03-05,Sell,US,AAPL,50,160,1,USD,too many",
  "2024-03-06,Buy,US,MSFT,2,400,0,USD,",
].join("\n");

const ODD = ["When;What;Paper;Units;Each", "04.03.2024;Alış;THYAO;5;250,5"].join("\n");

test("import: preview with a problem row, columns matched by hand, commit, the Ledger at once", async () => {
  const v = await Vorn.start();
  const dir = mkdtempSync(path.join(tmpdir(), "vorn-import-"));
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const file = path.join(dir, "trades.csv");
    writeFileSync(file, FILE);
    const odd = path.join(dir, "odd.csv");
    writeFileSync(odd, ODD);

    const page = await open(v);
    await page.evaluate(() => (location.hash = "#/import"));
    await page.getByRole("heading", { name: "Import transactions" }).waitFor();
    // The template downloads are offered.
    assert.equal(await page.getByRole("link", { name: "Template (CSV)" }).getAttribute("href"), "/api/tx-template");

    // A file whose headings are not known asks for its columns.
    await page.locator("input[type=file]").setInputFiles(odd);
    await page.getByText("Vorn did not recognize the Date column").waitFor();
    await page.getByLabel("Read column When as").selectOption("date");
    await page.getByLabel("Read column What as").selectOption("type");
    await page.getByLabel("Read column Paper as").selectOption("ticker");
    await page.getByLabel("Read column Units as").selectOption("quantity");
    await page.getByLabel("Read column Each as").selectOption("price");
    await page.getByLabel("Market for every row (optional)").fill("TR");
    await page.getByRole("button", { name: "Read the file again" }).click();
    await page.getByRole("button", { name: "Import 1 rows" }).waitFor();

    // The small file: one row refused, two new.
    await page.locator("input[type=file]").setInputFiles(file);
    await page.getByRole("button", { name: "Import 2 rows" }).waitFor();
    const problems = await page.locator(".problems li").allTextContents();
    assert.equal(problems.length, 1);
    assert.match(problems[0], /Row 3: Sells 50 AAPL on .* but only 10 held at that point/);
    await shot(page, "import-preview");
    assert.deepEqual(await axe(page), [], "accessibility of the preview");

    // Keyboard: the import button is reached and pressed without a mouse.
    await page.getByRole("button", { name: "Import 2 rows" }).focus();
    await page.keyboard.press("Enter");
    await until(async () => (await page.evaluate(() => location.hash)) === "#/ledger", 15000, "the Ledger");
    await page.locator("table tr[data-kind]").first().waitFor();
    const text = await page.locator("table").first().textContent();
    assert.match(text, /AAPL/);
    assert.match(text, /MSFT/);
    const trades = (await v.api("GET", "/api/ledger?summary=0&limit=50")).data;
    assert.equal(trades.total, 2);

    // Again: every row is already in the ledger or refused.
    await page.evaluate(() => (location.hash = "#/import"));
    await page.locator("input[type=file]").setInputFiles(file);
    await page.getByRole("button", { name: "Import 0 rows" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Import 0 rows" }).isDisabled(), true);
    assert.deepEqual(page.errors, [], "script errors");
    await page.context().close();

    // Turkish, light theme.
    await v.api("PUT", "/api/settings/language", { value: "tr" });
    const tr = await open(v, { colorScheme: "light", locale: "tr-TR" });
    await tr.evaluate(() => (location.hash = "#/import"));
    await tr.locator("input[type=file]").setInputFiles(file);
    await tr.locator(".preview").waitFor();
    await shot(tr, "import-preview-tr");
    assert.deepEqual(await axe(tr), [], "accessibility in Turkish");
    assert.deepEqual(tr.errors, [], "script errors in Turkish");
  } finally {
    await v.close();
  }
});
