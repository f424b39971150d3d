// The page in Chromium against the real program on a temporary data folder.
// Each flow saves a screenshot and checks the screen with axe-core. A flow
// whose routes this build has no handler for yet is skipped, saying which.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Vorn, open, shot, axe, shutdown, until, standIn } from "./harness.mjs";

after(shutdown);

// Runs `body` with a fresh program, closing it however the flow ends. A new
// data folder opens on the welcome; unless the flow is about the welcome
// (`fresh`), the file is started first as "Get started" does, so that the
// page opens on its screens.
async function withVorn(t, need, body, { fresh = false } = {}) {
  const v = await Vorn.start();
  try {
    for (const [method, path] of need) {
      if (!(await v.has(method, path))) {
        t.skip(`no handler for ${method} ${path} in this build yet`);
        return;
      }
    }
    if (!fresh) {
      const r = await v.api("POST", "/api/guest/start", {});
      assert.equal(r.status, 200, `starting the file: ${JSON.stringify(r.data)}`);
      assert.equal(r.data.mode, true);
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

test("the page in Turkish from the browser's language, in the light theme of the computer", async (t) => {
  await withVorn(t, [["GET", "/api/about"]], async (v) => {
    const page = await open(v, { locale: "tr-TR", colorScheme: "light" });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "tr");
    await page.getByRole("link", { name: "Hakkında" }).click();
    await page.getByRole("heading", { name: "Vorn hakkında" }).waitFor();
    await page.getByRole("button", { name: "Tutarları gizle" }).waitFor();
    // "system" follows the computer: light colours under a light scheme.
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, "rgb(246, 247, 249)");
    await clean(page, "about-tr-light");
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
    // The server's answers during a restore, played by the test. The first
    // question about the state is asked before the restore begins and its
    // answer ("not restoring") arrives after the first refusal: a stale answer
    // that must not end the waiting state.
    let restoring = true;
    let asked, refused;
    const wasAsked = new Promise((ok) => (asked = ok));
    const wasRefused = new Promise((ok) => (refused = ok));
    let syncCalls = 0;
    let secondAsk;
    const askedAgain = new Promise((ok) => (secondAsk = ok));
    await page.route("**/api/sync", async (r) => {
      syncCalls += 1;
      if (syncCalls === 1) {
        asked();
        await wasRefused;
        return r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version: "before", busy: false, restoring: false }) });
      }
      if (syncCalls === 2) secondAsk();
      return r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version: "restoring", busy: false, restoring }) });
    });
    await page.route("**/api/settings", async (r) => {
      await wasAsked;
      await r.fulfill({ status: 503, contentType: "application/json", headers: { "Retry-After": "2" }, body: JSON.stringify({ error: "A restore is in progress. Try again in a moment.", code: "restore_in_progress" }) });
      refused();
    });
    await page.goto(`${v.base}/#/settings`);
    await page.evaluate(() => (window.sameDocument = true));
    await page.getByRole("heading", { name: "Restoring your data" }).waitFor();
    await askedAgain;
    assert.equal(await page.evaluate(() => window.sameDocument), true, "the stale answer reloaded the page");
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
    await page.getByRole("navigation", { name: "Screens" }).waitFor();
    const guest = (await v.api("GET", "/api/guest")).data;
    assert.equal(guest.mode, true);
    const home = (await v.api("GET", "/api/tax-home")).data;
    assert.deepEqual([home.home, home.asked], ["US", true]);
    const pair = (await v.api("GET", "/api/ccy-pair")).data;
    assert.deepEqual([pair.main, pair.beside], ["USD", "EUR"]);
    await clean(page, "started");
    await page.context().close();
  }, { fresh: true });
});

test("Turkish and the light theme, with a refused change shown where it was made", async (t) => {
  await withVorn(t, [["GET", "/api/settings"], ["PUT", "/api/settings/theme"]], async (v) => {
    const page = await open(v);
    await page.goto(`${v.base}/#/settings`);
    await page.getByLabel("Theme").selectOption("light");
    await until(() => page.evaluate(() => document.documentElement.dataset.theme === "light"), 20000, "light theme");
    await page.getByLabel("Light style").selectOption("leaf");
    await until(() => page.evaluate(() => document.documentElement.dataset.light === "leaf"), 20000, "leaf");
    // A rate the server refuses: its own sentence beside the field.
    const rate = page.getByLabel("Withheld from US dividends");
    await rate.fill("250");
    await rate.press("Tab");
    const problem = page.locator("#rate-us_withholding-p");
    await until(async () => (await problem.textContent()).trim() !== "", 20000, "the refusal");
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
    await until(() => search.evaluate((el) => el === document.activeElement), 20000, "search focused");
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

// ---- The screens against stand-in answers shaped as the routes answer, so
// that the page's side is tested before every route has its handler. --------

const refusal = (error) => ({ status: 400, body: { error, code: "invalid" } });
const CURRENCIES = ["TRY", "USD", "EUR", "GBP"].map((code) => ({ code, name: code, symbol: code, decimals: 2 }));
const PAIR = { main: "TRY", beside: "USD", saved: false, rates: { TRY: 1 }, ok: false, default: ["TRY", "USD"], chips: ["USD", "EUR", "GBP"], currencies: CURRENCIES };
const HOMES = [["TR", "Türkiye", "🇹🇷"], ["US", "United States", "🇺🇸"], ["OTHER", "Somewhere else", "🌍"]];
const TAX_HOME = { home: "TR", asked: false, plans: [], guess: "TR", why: "No hint from your computer", homes: HOMES, plan_countries: [["TR", "Türkiye"], ["US", "United States"]] };

test("welcome: a refused step keeps every choice, and the steps go in the order the server needs", async (t) => {
  await withVorn(t, [], async (v) => {
    let started = false;
    let homeTries = 0;
    const stand = {
      "GET /api/guest": () => ({ guest: started, mode: started ? true : null, signed_in: false, key: false, backup_card: false, again: null }),
      "GET /api/state": { empty: true },
      "GET /api/tax-home": TAX_HOME,
      "GET /api/ccy-pair": PAIR,
      "POST /api/guest/start": () => {
        started = true;
        return { guest: true, mode: true, signed_in: false, key: false, backup_card: false, again: null };
      },
      "PUT /api/tax-home": () => (++homeTries === 1 ? refusal("Choose Türkiye, United States or Somewhere else") : { ...TAX_HOME, home: "US", asked: true }),
      "PUT /api/ccy-pair": (b) => ({ ...PAIR, main: b.main, beside: b.beside, saved: true }),
      "GET /api/settings": { number_format: "en", open_ccy: "last", open_privacy: "last", ccy_pair: { ...PAIR, main: "USD", beside: "EUR" }, page_memory: {} },
    };
    let seen;
    const page = await open(v, { before: async (p) => (seen = await standIn(p, stand)) });
    await page.getByRole("heading", { name: "Welcome to Vorn" }).waitFor();
    assert.match(seen.find((s) => s.key === "GET /api/tax-home").query, /tz=.*&langs=/);
    await page.getByRole("radio", { name: /United States/ }).check();
    await page.getByLabel("Main currency").selectOption("USD");
    await page.getByLabel("Shown beside it").selectOption("EUR");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("alert").filter({ hasText: "Choose Türkiye, United States or Somewhere else" }).waitFor();
    await clean(page, "welcome-refused");
    // Nothing typed is lost.
    assert.equal(await page.getByRole("radio", { name: /United States/ }).isChecked(), true);
    assert.equal(await page.getByLabel("Main currency").inputValue(), "USD");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.waitForEvent("load");
    await page.getByRole("navigation", { name: "Screens" }).waitFor();
    const changes = seen.filter((s) => !s.key.startsWith("GET"));
    assert.deepEqual(
      changes.map((s) => s.key),
      ["POST /api/guest/start", "PUT /api/tax-home", "POST /api/guest/start", "PUT /api/tax-home", "PUT /api/ccy-pair"],
    );
    assert.deepEqual(changes[3].body, { home: "US", apply_defaults: true });
    assert.deepEqual(changes[4].body, { main: "USD", beside: "EUR" });
    // The pair the page opens with is the one chosen.
    assert.equal(await page.getByRole("group", { name: "Currency" }).textContent(), "USDEUR");
    await page.context().close();
  });
});

const LISTING = {
  refresh_minutes: 30, auto_backup: 1, open_ccy: "last", open_privacy: "last", default_ccy: "USD", number_format: "en",
  cash_follows: {}, alerts: {}, privacy_default: 0, us_withholding: 0.2, tr_withholding_now: 0.15, targets: {}, exposure_targets: {},
  theme: "dark", light_style: "classic", chart_patterns: 0, dash_layout: {}, holdings_columns: [], language: "", cost_method: "avg",
  sale_cash: "stay", realestate_nw: "on", dash_headline: "networth", tax_home: "TR", foreign_plans: [], tax_home_asked: "TR",
  us_wh_typed: false, explore_defaults: {}, ccy_pair: PAIR, language_used: "en", page_memory: { ccy: "beside", priv: "on" },
};

test("settings: each change sent as the route takes it, refusals beside their control, backups and erase", async (t) => {
  await withVorn(t, [], async (v) => {
    const backups = [
      { file: "vorn-2026-12-16-manual.db.xz", taken: "2026-12-16T10:20:00", reason: "manual", why: "on request", size: 524288, checked: true },
    ];
    const stand = {
      "GET /api/settings": LISTING,
      "GET /api/guest": { guest: true, mode: true, signed_in: false, key: false, backup_card: false, again: null },
      "GET /api/tax-home": TAX_HOME,
      "PUT /api/settings/theme": { ok: true },
      "PUT /api/settings/us_withholding": refusal("US withholding must be at least 0 and below 100%"),
      "PUT /api/settings/holdings_columns": { ok: true },
      "PUT /api/settings/number_format": { ok: true },
      "PUT /api/tax-home": (b) => ({ ...TAX_HOME, home: b.home, asked: true }),
      "GET /api/backups/list": () => backups,
      "DELETE /api/backups/vorn-2026-12-16-manual.db.xz": () => {
        backups.pop();
        return { ok: true };
      },
      "POST /api/erase": (b) => (b.confirm === "ERASE" ? { ok: true, backup: "vorn-before-erase.db.xz", ai_off: false } : refusal("Type ERASE to confirm")),
    };
    let seen;
    const page = await open(v, { before: async (p) => (seen = await standIn(p, stand)) });
    // Opens as the page memory says: the currency beside, amounts hidden.
    assert.equal(await page.getByRole("button", { name: "USD" }).getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Show amounts" }).waitFor();
    await page.goto(`${v.base}/#/settings`);
    await page.getByLabel("Theme").waitFor();
    await clean(page, "settings-dark");

    await page.getByLabel("Theme").selectOption("light");
    await until(() => page.evaluate(() => document.documentElement.dataset.theme === "light"), 20000, "light");
    const rate = page.getByLabel("Withheld from US dividends");
    assert.equal(await rate.inputValue(), "20");
    await rate.fill("150");
    await rate.press("Tab");
    await page.locator("#rate-us_withholding-p").filter({ hasText: "US withholding must be at least 0 and below 100%" }).waitFor();
    assert.equal(await rate.inputValue(), "150"); // what was typed stays
    // With no choice saved every column shows, and so every box is ticked.
    assert.equal(await page.getByLabel("Average cost").isChecked(), true);
    assert.equal(await page.getByLabel("Quantity").isDisabled(), true);
    await page.getByLabel("Weight").uncheck();
    await page.getByLabel("Tax home").selectOption("US");
    await page.getByRole("button", { name: "Delete the backup of 16 Dec 2026" }).click();
    await page.getByText("No backups yet").waitFor();

    const erase = page.getByLabel("Type ERASE to confirm");
    await erase.fill("erase it");
    await page.getByRole("button", { name: "Erase all data" }).click();
    await page.locator("#erase-problem").filter({ hasText: "Type ERASE to confirm" }).waitFor();
    await erase.fill("ERASE");
    await page.getByRole("button", { name: "Erase all data" }).click();
    await page.getByText("vorn-before-erase.db.xz").waitFor();
    await clean(page, "settings-light-changed");

    // A new number format writes every figure again at once.
    assert.equal(await page.locator("#rate-tr_withholding_now ~ .hint").textContent(), "15.0%");
    await page.getByLabel("Number format").selectOption("tr");
    await until(async () => (await page.locator("#rate-tr_withholding_now ~ .hint").textContent()) === "15,0%", 20000, "Turkish numbers");

    const changes = seen.filter((s) => !s.key.startsWith("GET")).map((s) => [s.key, s.body]);
    assert.deepEqual(changes, [
      ["PUT /api/settings/theme", { value: "light" }],
      ["PUT /api/settings/us_withholding", { value: 1.5 }],
      ["PUT /api/settings/holdings_columns", { value: ["qty", "avg_cost", "price", "value", "day", "pl", "total", "c90"] }],
      ["PUT /api/tax-home", { home: "US", plans: [] }],
      ["DELETE /api/backups/vorn-2026-12-16-manual.db.xz", null],
      ["POST /api/erase", { confirm: "erase it" }],
      ["POST /api/erase", { confirm: "ERASE" }],
      ["PUT /api/settings/number_format", { value: "tr" }],
    ]);
    await page.context().close();
  });
});

test("backups: a row without a time or a size, and a backup with nothing to copy", async (t) => {
  await withVorn(t, [], async (v) => {
    // The server answers null for a time its name does not hold and for a
    // file it could not measure, and a null file when there was no database.
    const rows = [
      { file: "vorn-old.db.xz", taken: null, reason: "manual", why: "on request", size: null, checked: true },
      { file: "vorn-2026-12-16-manual.db.xz", taken: "2026-12-16T10:20", reason: "manual", why: "on request", size: 524288, checked: true },
    ];
    const stand = {
      "GET /api/backups/list": rows,
      "POST /api/backup": { file: null },
    };
    const page = await open(v, { before: (p) => standIn(p, stand) });
    await page.goto(`${v.base}/#/settings`);
    const table = page.getByRole("table", { name: "Backups on this computer" });
    await table.waitFor();
    const cells = (i) => table.locator("tbody tr").nth(i).locator("td");
    assert.deepEqual(await cells(0).evaluateAll((tds) => tds.slice(0, 3).map((td) => td.textContent.trim())), ["", "on request", ""]);
    assert.deepEqual(await cells(1).evaluateAll((tds) => tds.slice(0, 3).map((td) => td.textContent.trim())), ["16 Dec 2026 10:20", "on request", "512 KB"]);
    await page.getByRole("button", { name: "Take a backup now" }).click();
    await table.waitFor();
    assert.equal(await page.getByText("Backup taken", { exact: false }).count(), 0);
    await clean(page, "backups-partial-rows");
    await page.context().close();
  });
});

test("help: an article's text never runs as script, and links go only where they may", async (t) => {
  await withVorn(t, [], async (v) => {
    const body = [
      "## Getting in",
      "Type a **buy** like `AAPL 10 @ 150`. See [the ledger](ledger-basics) or [the site](https://example.org/x).",
      "",
      "- one <script>window.bad=1</script>",
      "- [click](javascript:window.bad=2)",
      "",
      "<img src=x onerror=\"window.bad=3\">",
    ].join("\n");
    const stand = {
      "GET /api/guest": { guest: true, mode: true, signed_in: false, key: false, backup_card: false, again: null },
      "GET /api/help": { sections: [{ id: "start", title: "Getting started", articles: [{ slug: "first-steps", title: "First steps", stub: false, lead: "Where to begin", tour: null }] }], ready: ["first-steps"] },
      "GET /api/help/first-steps": { slug: "first-steps", section: "start", title: "First steps", tags: [], tour: null, stub: false, lead: "Where to begin", body },
      "GET /api/help/search": (b, url) => ({ results: url.searchParams.get("q") === "zzz" ? [] : [{ slug: "first-steps", title: "First steps", section: "start", stub: false, lead: "Where to begin" }] }),
    };
    const page = await open(v, { before: (p) => standIn(p, stand) });
    await page.goto(`${v.base}/#/help`);
    await page.getByRole("link", { name: "First steps" }).click();
    await page.getByRole("heading", { level: 1, name: "First steps" }).waitFor();
    await page.getByRole("heading", { level: 2, name: "Getting in" }).waitFor();
    assert.equal(await page.evaluate(() => window.bad), undefined);
    assert.equal(await page.locator("article a[href^='javascript']").count(), 0);
    assert.equal(await page.locator("article img, article script").count(), 0);
    assert.equal(await page.getByRole("link", { name: "the ledger" }).getAttribute("href"), "#/help/ledger-basics");
    assert.equal(await page.getByRole("link", { name: "the site" }).getAttribute("rel"), "noopener noreferrer");
    await page.getByText("<script>window.bad=1</script>", { exact: false }).waitFor();
    await clean(page, "help-stand-in");
    await page.getByRole("link", { name: "All Help articles" }).click();
    await page.getByLabel("Search Help").fill("zzz");
    await page.getByText("Nothing found").waitFor();
    await page.context().close();
  });
});

test("ledger: month groups and totals, removal and a change each undone, the typed line by keyboard, several rows at once", async (t) => {
  await withVorn(t, [], async (v) => {
    const rows = [
      { kind: "trade", id: 7, date: "2026-12-03", type: "Buy", market: "US", ticker: "AAPL", qty: 10, price: 150, amount: -1500, currency: "USD", note: "", amount_try: -51000, amount_usd: -1500 },
      { kind: "account", id: 3, date: "2026-12-01", type: "Deposit", market: "CASH", label: "Bank", amount: 2000, currency: "USD", note: "", amount_try: 68000, amount_usd: 2000 },
      { kind: "dividend", id: 2, date: "2026-11-20", type: "Dividend", market: "US", ticker: "MSFT", amount: 12.5, currency: "USD", note: "", amount_try: 420, amount_usd: 12.5 },
    ];
    let saved = 0;
    let refusedOnce = false;
    const stand = {
      "GET /api/guest": { guest: true, mode: true, signed_in: false, key: false, backup_card: false, again: null },
      "GET /api/settings": { ...LISTING, number_format: "en", ccy_pair: { ...PAIR, main: "USD", beside: "TRY" }, page_memory: {} },
      "GET /api/ledger": (b, url) => ({
        rows: rows.slice(Number(url.searchParams.get("offset") || 0), Number(url.searchParams.get("offset") || 0) + Number(url.searchParams.get("limit") || 100)),
        total: rows.length,
        net_try: 69420 - 51000,
        net_usd: 512.5,
        months: { "2026-12": { try: 17000, usd: 500 }, "2026-11": { try: 420, usd: 12.5 } },
        inv: [],
        inv_open: [{ id: 5, name: "Midas", markets: ["US"] }, { id: 6, name: "IBKR", markets: ["US"] }],
      }),
      "POST /api/ledger/bulk": (b) =>
        b.action === "delete"
          ? { ok: true, n: b.rows.length, undo: b.rows.map((r) => ({ kind: r.kind, row: rows.find((x) => x.id === r.id && x.kind === r.kind) })) }
          : b.action === "move"
            ? { ok: true, n: 1, before: [[7, null]] }
            : { ok: true },
      "DELETE /api/ledger/trade/7": () => ({ kind: "trade", row: rows.shift() }),
      "POST /api/restore": (b) => {
        if (!rows.some((r) => r.id === b.row.id && r.kind === b.kind)) rows.unshift(b.row);
        return { ok: true };
      },
      "PUT /api/ledger/trade/7": (b) => ({ ok: true, id: 7, kind: "trade", before: { kind: "trade", row: { ...rows[0] } } }),
      "GET /api/entry/parse": (b, url) => {
        const q = url.searchParams.get("q");
        if (!/buy 10 AAPL at 150$/.test(q)) return { type: "Buy", asset: null, missing: ["asset", "qty", "price"] };
        return { type: "Buy", asset: { k: "sec", market: "US", ticker: "AAPL", name: "Apple" }, to: null, qty: 10, price: 150, fee: null, amount: null, gross: null, received: null, date: "2026-12-10", currency: "USD", missing: [] };
      },
      "POST /api/entry/check": { warnings: [{ kind: "duplicate", field: "qty", text: "You entered the same buy on 3 Dec 2026." }] },
      "POST /api/ledger": () => {
        if (!refusedOnce) {
          refusedOnce = true;
          return refusal("AAPL is not a US code Vorn can find.");
        }
        saved++;
        return { id: 8, kind: "trade" };
      },
    };
    let seen;
    const page = await open(v, { before: async (p) => (seen = await standIn(p, stand)) });
    // The Dashboard comes first now; the Ledger is one step away.
    await page.goto(`${v.base}/#/ledger`);
    await page.getByRole("heading", { name: "Ledger" }).waitFor();
    await page.getByRole("rowheader", { name: "December 2026" }).waitFor();
    await page.getByRole("rowheader", { name: "November 2026" }).waitFor();
    assert.match(await page.getByRole("status").filter({ hasText: "entries" }).textContent(), /3 entries · Net: 512\.50 USD/);
    await clean(page, "ledger");

    // Privacy hides every amount, the switch to lira shows lira.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    assert.doesNotMatch(await page.locator("table").textContent(), /1,500|2,000|12\.50/);
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "TRY" }).click();
    assert.match(await page.getByRole("status").filter({ hasText: "entries" }).textContent(), /18,420\.00 TRY/);

    // Remove, then Undo sends the row back as it was.
    await page.getByRole("button", { name: /^Remove Buy AAPL of 3 Dec 2026/ }).click();
    const toastUndo = page.getByRole("button", { name: "Undo" });
    await toastUndo.click();
    await page.getByRole("button", { name: /^Remove Buy AAPL of 3 Dec 2026/ }).waitFor();
    const restore = seen.find((s) => s.key === "POST /api/restore");
    assert.deepEqual(restore.body.row.id, 7);
    assert.equal(restore.body.kind, "trade");

    // A change by the form, undone from its toast with the row as it was.
    await page.getByRole("button", { name: /^Change Buy AAPL of 3 Dec 2026/ }).click();
    const form = page.getByRole("form", { name: "Change the entry" });
    assert.equal(await form.getByLabel("Quantity").inputValue(), "10");
    await form.getByLabel("Quantity").fill("12");
    await form.getByRole("button", { name: "Save the change" }).click();
    await page.getByText("Entry changed").waitFor();
    await clean(page, "ledger-changed");
    await page.getByRole("button", { name: "Undo" }).click();
    await until(() => seen.filter((s) => s.key === "POST /api/restore").length === 2, 20000, "the change undone");
    const put = seen.find((s) => s.key === "PUT /api/ledger/trade/7");
    assert.deepEqual(put.body, { type: "Buy", market: "US", ticker: "AAPL", date: "2026-12-03", note: "", qty: 12, price: 150, fee: 0 });
    const undoChange = seen.filter((s) => s.key === "POST /api/restore")[1];
    assert.deepEqual(undoChange.body, { kind: "trade", row: rows[0], replaces: null });

    // "n" opens the typed line from anywhere; every keystroke arrives.
    await page.goto(`${v.base}/#/about`);
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();
    await page.keyboard.press("n");
    const line = page.getByLabel("New entry");
    await until(() => line.evaluate((el) => el === document.activeElement), 20000, "typed line focused");
    const typed = "buy 10 AAPL at 150";
    await page.keyboard.type(typed);
    assert.equal(await line.inputValue(), typed);
    await page.locator("#typed-hint").filter({ hasText: "AAPL (US)" }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByText("You entered the same buy on 3 Dec 2026.").waitFor();
    await page.keyboard.press("Enter");
    await page.locator("#typed-problem").filter({ hasText: "AAPL is not a US code Vorn can find." }).waitFor();
    assert.equal(await line.inputValue(), typed);
    await page.keyboard.press("Enter");
    await until(async () => (await line.inputValue()) === "", 20000, "the line emptied after saving");
    assert.equal(saved, 1);
    const posts = seen.filter((s) => s.key === "POST /api/ledger");
    assert.deepEqual(posts[1].body, { type: "Buy", market: "US", ticker: "AAPL", date: "2026-12-10", qty: 10, price: 150, fee: 0 });
    await clean(page, "ledger-typed");

    // Several rows at once: removed together and put back newest first;
    // trades moved to an investment account and moved back.
    await page.getByRole("checkbox", { name: /^Choose Deposit Bank/ }).check();
    await page.getByRole("checkbox", { name: /^Choose Dividend MSFT/ }).check();
    await page.getByText("2 chosen").waitFor();
    await clean(page, "ledger-chosen");
    await page.getByRole("button", { name: "Remove the chosen entries" }).click();
    await page.getByText("2 entries removed").waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await until(() => seen.filter((s) => s.key === "POST /api/restore").length === 4, 20000, "both rows put back");
    const back = seen.filter((s) => s.key === "POST /api/restore").slice(2).map((s) => [s.body.kind, s.body.row.id]);
    assert.deepEqual(back, [["dividend", 2], ["account", 3]]);
    await page.getByRole("checkbox", { name: /^Choose Buy AAPL/ }).check();
    await page.getByLabel("Investment account").selectOption({ label: "IBKR" });
    await page.getByRole("button", { name: "Move the chosen trades" }).click();
    await page.getByText("1 trade moved").waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await until(() => seen.some((s) => s.key === "POST /api/ledger/bulk" && s.body.action === "unmove"), 20000, "the move undone");
    const bulk = seen.filter((s) => s.key === "POST /api/ledger/bulk").map((s) => s.body);
    assert.deepEqual(bulk, [
      { action: "delete", rows: [{ kind: "account", id: 3 }, { kind: "dividend", id: 2 }] },
      { action: "move", rows: [{ kind: "trade", id: 7 }], account_id: 6 },
      { action: "unmove", before: [[7, null]] },
    ]);
    await page.context().close();
  });
});

test("accounts: balances by group, opening in one step, rename, a typed balance past its confirmation, a transfer and an exchange, delete", async (t) => {
  await withVorn(t, [], async (v) => {
    const accounts = [
      { id: 1, type: "TRY_DEMAND", name: "Ziraat", amount: 12500, currency: "TRY" },
      { id: 2, type: "USD_DEMAND", name: "Enpara USD", amount: -20, currency: "USD" },
      { id: 3, type: "GOLD", name: "Gold", amount: 10, currency: "XAU" },
    ];
    let balanceTries = 0;
    const stand = {
      "GET /api/guest": { guest: true, mode: true, signed_in: false, key: false, backup_card: false, again: null },
      "GET /api/settings": { ...LISTING, number_format: "tr", page_memory: {} },
      "GET /api/accounts": () => ({
        groups: { cash: "Cash and deposits", metals: "Precious metals" },
        types: { TRY_DEMAND: { label: "Lira account", currency: "TRY", group: "cash" }, USD_DEMAND: { label: "Dollar account", currency: "USD", group: "cash" }, GOLD: { label: "Gold", currency: "XAU", group: "metals" } },
        currencies: ["TRY", "USD", "EUR"],
        extra: [],
        us_plans: [],
        accounts: accounts.slice(),
      }),
      "POST /api/accounts/open": (b) => {
        if (!b.name) return refusal("Give the account a name, such as your bank's (Ziraat, Enpara…)");
        accounts.push({ id: 4, type: `${b.currency}_DEMAND`, name: b.name, amount: 1000.5, currency: b.currency });
        return { ok: true, account_id: 4, account_type: `${b.currency}_DEMAND`, name: b.name };
      },
      "PUT /api/balances/1/name": (b) => {
        accounts[0].name = b.name;
        return { ok: true, id: 1, label: b.name, old: "Ziraat", changed: true, templates: 0 };
      },
      "PUT /api/balances/1": (b) => {
        if (++balanceTries === 1) return { confirm_needed: true, edits_today: 6, message: "This balance has already been changed 6 times today. Change it again anyway?" };
        accounts[0].amount = 13000;
        return { changed: true, amount: 13000, delta: 500, direction: "added", currency: "TRY", merged: false, edits_today: 7 };
      },
      "POST /api/ledger": (b) => ({ id: 9, kind: "account", account_id: 1, pair: 10 }),
      "DELETE /api/balances/2": () => {
        accounts.splice(1, 1);
        return { ok: true };
      },
    };
    let seen;
    const page = await open(v, { before: async (p) => (seen = await standIn(p, stand)) });
    await page.goto(`${v.base}/#/accounts`);
    await page.getByRole("heading", { name: "Cash and deposits" }).waitFor();
    await page.getByRole("heading", { name: "Precious metals" }).waitFor();
    // Turkish number format; a negative balance carries its sign.
    await page.getByRole("cell", { name: "12.500,00 TRY" }).first().waitFor();
    await page.getByRole("cell", { name: "\u221220,00 USD" }).first().waitFor();
    await clean(page, "accounts");

    await page.getByRole("button", { name: "Open the account" }).click();
    await page.locator("#open-problem").filter({ hasText: "Give the account a name, such as your bank's (Ziraat, Enpara…)" }).waitFor();
    await page.getByLabel("Name", { exact: true }).fill("Akbank");
    await page.getByLabel("Balance today").fill("1.000,50");
    await page.getByRole("button", { name: "Open the account" }).click();
    await page.getByRole("rowheader", { name: "Akbank" }).waitFor();

    await page.getByRole("button", { name: "Rename Ziraat" }).click();
    await page.getByLabel("New name of Ziraat").fill("Ziraat Bankası");
    await page.keyboard.press("Enter");
    await page.getByRole("rowheader", { name: "Ziraat Bankası" }).waitFor();

    await page.getByRole("button", { name: "New balance of Ziraat Bankası" }).click();
    await page.getByLabel("New balance of Ziraat Bankası").fill("13000");
    await page.keyboard.press("Enter");
    await page.getByText("This balance has already been changed 6 times today. Change it again anyway?").waitFor();
    await page.getByRole("button", { name: "Change it anyway" }).click();
    await page.getByRole("cell", { name: "13.000,00 TRY" }).first().waitFor();

    // A transfer in one currency, then an exchange with what arrived.
    await page.getByLabel("From account").selectOption({ label: "Ziraat Bankası (TRY)" });
    await page.getByLabel("To account").selectOption({ label: "Akbank (TRY)" });
    await page.getByLabel("Amount", { exact: true }).fill("500");
    await page.getByLabel("Date").fill("2026-12-15");
    await page.getByRole("button", { name: "Save the transfer" }).click();
    await page.getByText("Transfer saved").waitFor();
    await page.getByLabel("To account").selectOption({ label: "Enpara USD (USD)" });
    await page.getByLabel("Amount sent (TRY)").fill("1000");
    await page.getByLabel("Amount received (USD)").fill("29");
    await page.getByRole("button", { name: "Save the exchange" }).click();
    await page.getByText("Exchange saved").waitFor();

    await page.getByRole("button", { name: "Delete Enpara USD" }).click();
    await page.getByRole("group", { name: "Delete Enpara USD" }).getByRole("button", { name: "Delete" }).click();
    await until(async () => (await page.getByRole("rowheader", { name: "Enpara USD" }).count()) === 0, 20000, "the account gone");
    await clean(page, "accounts-changed");

    const changes = seen.filter((s) => !s.key.startsWith("GET")).map((s) => [s.key, s.body]);
    const d = new Date();
    const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    // Numbers go as the number format reads them: 1.000,50 is a thousand and a half.
    assert.deepEqual(changes, [
      ["POST /api/accounts/open", { name: "", amount: null, date: today, source: "opening", currency: "TRY" }],
      ["POST /api/accounts/open", { name: "Akbank", amount: 1000.5, date: today, source: "opening", currency: "TRY" }],
      ["PUT /api/balances/1/name", { name: "Ziraat Bankası" }],
      ["PUT /api/balances/1", { amount: 13000, confirm: false }],
      ["PUT /api/balances/1", { amount: 13000, confirm: true }],
      ["POST /api/ledger", { type: "Transfer", date: "2026-12-15", from: { account_type: "TRY_DEMAND", name: "Ziraat Bankası" }, to: { account_type: "TRY_DEMAND", name: "Akbank" }, amount: 500, note: "" }],
      ["POST /api/ledger", { type: "Exchange", date: "2026-12-15", from: { account_type: "TRY_DEMAND", name: "Ziraat Bankası" }, to: { account_type: "USD_DEMAND", name: "Enpara USD" }, amount: 1000, received: 29, note: "" }],
      ["DELETE /api/balances/2", null],
    ]);
    await page.context().close();
  });
});
