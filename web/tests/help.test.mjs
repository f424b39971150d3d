// Help in Turkish: a search finds an article whether or not the Turkish
// letters are typed, the article opens, and its link leads to the screen.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shutdown } from "./harness.mjs";

after(shutdown);

test("help search folds Turkish letters, opens the article and follows its link to the screen", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    assert.equal((await v.api("PUT", "/api/settings/language", { value: "tr" })).status, 200);
    const page = await open(v, { locale: "tr-TR" });
    await page.goto(`${v.base}/#/help`);
    const search = page.getByLabel("Yardımda ara");
    const results = page.getByRole("region", { name: "Arama sonuçları" });
    const article = results.getByRole("link", { name: "Gayrimenkul ve kira" });

    // The same article comes first for the word with and without its letters.
    // A search that finds nothing in between, so each answer is a fresh one.
    for (const q of ["dükkan", "dukkan", "DÜKKAN"]) {
      await search.fill("zzqx");
      await page.getByText("Hiçbir şey bulunamadı").waitFor();
      await search.fill(q);
      await article.waitFor();
      const first = await results.getByRole("link").first().textContent();
      assert.equal(first, "Gayrimenkul ve kira", q);
    }

    await article.click();
    await page.getByRole("heading", { name: "Gayrimenkul ve kira", level: 1 }).waitFor();
    // The article quotes the screen's own button, and its link opens that screen.
    await page.locator(".markdown strong", { hasText: "Gayrimenkul ekle" }).first().waitFor();
    await page.locator(".markdown").getByRole("link", { name: "Gayrimenkul", exact: true }).first().click();
    await page.waitForURL(/#\/property$/);
    await page.getByRole("heading", { name: "Gayrimenkul", level: 1 }).waitFor();

    // Every screen link of every written article, in both languages, is a
    // screen of the navigation: an unknown one would open Settings silently.
    const screens = new Set(await page.evaluate(() => [...document.querySelectorAll("nav a")].map((a) => a.getAttribute("href"))));
    for (const lang of ["tr", "en"]) {
      assert.equal((await v.api("PUT", "/api/settings/language", { value: lang })).status, 200);
      const index = (await v.api("GET", "/api/help")).data;
      assert.ok(index.ready.length > 20, lang);
      for (const slug of index.ready) {
        const { body } = (await v.api("GET", `/api/help/${slug}`)).data;
        for (const [, to] of body.matchAll(/\]\((#\/[^)]*)\)/g)) assert.ok(screens.has(to), `${lang}/${slug} links to ${to}`);
      }
    }
  } finally {
    await v.close();
  }
});
