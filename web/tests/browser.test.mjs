// The page in Chromium against the real program on a temporary data folder.
// Each flow saves a screenshot and checks the screen with axe-core. A flow
// whose routes this build has no handler for yet is skipped, saying which.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shot, axe, shutdown, until } from "./harness.mjs";

after(shutdown);

// Runs `body` with a fresh program, closing it however the flow ends.
async function withVorn(t, need, body) {
  const v = await Vorn.start();
  try {
    for (const [method, path] of need) {
      if (!(await v.has(method, path))) {
        t.skip(`no handler for ${method} ${path} in this build yet`);
        return;
      }
    }
    await body(v);
  } finally {
    await v.close();
  }
}

async function clean(page, name) {
  await shot(page, name);
  assert.deepEqual(await axe(page), [], `accessibility of ${name}`);
  assert.deepEqual(page.errors, [], `script errors on ${name}`);
}

test("the shell and About, by keyboard", async (t) => {
  await withVorn(t, [["GET", "/api/about"]], async (v) => {
    const page = await open(v);
    // The skip link comes first, then the navigation.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.className), "skip");
    await page.getByRole("link", { name: "About" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();
    const about = (await v.api("GET", "/api/about")).data;
    assert.equal(await page.getByTestId("version").textContent(), about.version);
    assert.equal(await page.getByRole("link", { name: "About" }).getAttribute("aria-current"), "page");
    await clean(page, "about");
    await page.context().close();
  });
});

test("privacy and the currency switch are pressed buttons", async (t) => {
  await withVorn(t, [], async (v) => {
    const page = await open(v);
    const hide = page.getByRole("button", { name: "Hide amounts" });
    await hide.click();
    const show = page.getByRole("button", { name: "Show amounts" });
    assert.equal(await show.getAttribute("aria-pressed"), "true");
    const group = page.getByRole("group", { name: "Currency" });
    const buttons = group.getByRole("button");
    assert.equal(await buttons.count(), 2);
    await buttons.nth(1).click();
    assert.equal(await buttons.nth(1).getAttribute("aria-pressed"), "true");
    assert.equal(await buttons.nth(0).getAttribute("aria-pressed"), "false");
    assert.equal(await page.locator("main").getAttribute("data-ccy"), (await buttons.nth(1).textContent()).trim());
    await clean(page, "shell-privacy");
    await page.context().close();
  });
});

test("a server that goes away shows the reconnect banner; after its restart, its own sentence about the old secret", async (t) => {
  await withVorn(t, [], async (v) => {
    const page = await open(v);
    const banner = page.getByText("Vorn is not answering. Trying to reconnect…");
    await v.stop();
    await banner.waitFor({ timeout: 20000 });
    await shot(page, "reconnect");
    await v.run();
    // The page holds the secret of the earlier start: the server's own
    // sentence about it replaces the banner.
    await banner.waitFor({ state: "detached", timeout: 20000 });
    await page.getByRole("alert").filter({ hasText: "Open Vorn from its icon." }).waitFor({ timeout: 20000 });
    await page.context().close();
  });
});

test("a restore holds the page in its waiting state, then the page comes back", async (t) => {
  await withVorn(t, [], async (v) => {
    const page = await open(v);
    // The server's answers during a restore, played by the test.
    let restoring = true;
    await page.route("**/api/sync", (r) =>
      r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version: "restoring", busy: false, restoring }) }),
    );
    await page.route("**/api/settings", (r) =>
      r.fulfill({ status: 503, contentType: "application/json", headers: { "Retry-After": "2" }, body: JSON.stringify({ error: "A restore is in progress. Try again in a moment.", code: "restore_in_progress" }) }),
    );
    await page.goto(`${v.base}/#/settings`);
    await page.getByRole("heading", { name: "Restoring your data" }).waitFor();
    await clean(page, "restoring");
    await page.unroute("**/api/settings");
    restoring = false;
    await page.waitForEvent("load", { timeout: 20000 });
    await page.waitForSelector("#app[data-ready='1']");
    await until(async () => (await page.getByRole("heading", { name: "Restoring your data" }).count()) === 0, 20000, "the page back");
    await page.context().close();
  });
});

test("first run: language, tax home and pair, then a started file", async (t) => {
  await withVorn(t, [["GET", "/api/guest"], ["GET", "/api/tax-home"], ["GET", "/api/ccy-pair"], ["GET", "/api/settings"]], async (v) => {
    const page = await open(v);
    await page.getByRole("heading", { name: "Welcome to Vorn" }).waitFor();
    await clean(page, "welcome");
    await page.getByRole("radio", { name: /United States/ }).check();
    await page.getByLabel("Main currency").selectOption("USD");
    await page.getByLabel("Shown beside it").selectOption("EUR");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.waitForEvent("load");
    await page.waitForSelector("#app[data-ready='1']");
    await page.getByRole("navigation").waitFor();
    const guest = (await v.api("GET", "/api/guest")).data;
    assert.equal(guest.mode, true);
    const home = (await v.api("GET", "/api/tax-home")).data;
    assert.equal(home.asked, "US");
    const pair = (await v.api("GET", "/api/ccy-pair")).data;
    assert.deepEqual([pair.main, pair.beside], ["USD", "EUR"]);
    await clean(page, "started");
    await page.context().close();
  });
});

test("Turkish and the light theme, with a refused change shown where it was made", async (t) => {
  await withVorn(t, [["GET", "/api/settings"], ["PUT", "/api/settings/theme"]], async (v) => {
    const page = await open(v);
    await page.goto(`${v.base}/#/settings`);
    await page.getByLabel("Theme").selectOption("light");
    await until(() => page.evaluate(() => document.documentElement.dataset.theme === "light"), 5000, "light theme");
    await page.getByLabel("Light style").selectOption("leaf");
    await until(() => page.evaluate(() => document.documentElement.dataset.light === "leaf"), 5000, "leaf");
    // A rate the server refuses: its own sentence beside the field.
    const rate = page.getByLabel("Withheld from US dividends");
    await rate.fill("250");
    await rate.press("Tab");
    const problem = page.locator("#rate-us_withholding-p");
    await until(async () => (await problem.textContent()).trim() !== "", 5000, "the refusal");
    assert.equal(await rate.getAttribute("aria-invalid"), "true");
    await clean(page, "settings-light");
    await page.getByLabel("Language").first().selectOption("tr");
    await page.waitForEvent("load");
    await page.waitForSelector("#app[data-ready='1']");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "tr");
    await page.getByRole("heading", { name: "Ayarlar" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await clean(page, "settings-tr-light");
    await page.context().close();
  });
});

test("a backup taken, listed and restored", async (t) => {
  await withVorn(t, [["GET", "/api/backups/list"], ["GET", "/api/settings"]], async (v) => {
    const page = await open(v);
    await page.goto(`${v.base}/#/settings`);
    await page.getByRole("button", { name: "Take a backup now" }).click();
    const restore = page.getByRole("button", { name: /^Restore the backup of/ }).first();
    await restore.waitFor();
    await clean(page, "backups");
    await restore.click();
    await page.getByRole("button", { name: "Restore", exact: true }).click();
    await page.waitForEvent("load", { timeout: 30000 });
    await page.waitForSelector("#app[data-ready='1']");
    await page.getByRole("button", { name: "Take a backup now" }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test("Help: sections, search and an article", async (t) => {
  await withVorn(t, [["GET", "/api/help"]], async (v) => {
    const page = await open(v);
    await page.goto(`${v.base}/#/about`);
    // "/" goes to the Help search from anywhere.
    await page.keyboard.press("/");
    const search = page.getByLabel("Search Help");
    await until(() => search.evaluate((el) => el === document.activeElement), 5000, "search focused");
    const list = (await v.api("GET", "/api/help")).data;
    const first = list.sections.flatMap((s) => s.articles).find((a) => !a.stub);
    assert.ok(first, "an article with text");
    await page.getByRole("link", { name: first.title }).first().click();
    await page.getByRole("heading", { level: 1, name: first.title }).waitFor();
    await clean(page, "help-article");
    await page.getByRole("link", { name: "All Help articles" }).click();
    await search.fill(first.title.split(" ")[0]);
    await page.getByRole("region", { name: "Search results" }).waitFor();
    await clean(page, "help-search");
    await page.context().close();
  });
});
