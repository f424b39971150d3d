// Dashboard: the card layout's logic in Node, then the screen in Chromium
// against the real program on a small ledger worked by hand.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { load } from "./bundle.mjs";
import { Vorn, open, shot, axe, shutdown, until, standIn } from "./harness.mjs";
import { seedSmallLedger, hasSqlite, en, settled } from "./ledger-seed.mjs";

after(shutdown);

const [layout, data, client] = await load(["screens/dashboard/layout.ts", "screens/dashboard/data.ts", "api/client.ts"]);

const areas = (l) => ({ top: l.top, main: l.main, side: l.side, bottom: l.bottom, off: l.off });

test("a stored layout read into areas: none or an old one gives the default places, new cards join their home area", () => {
  const home = { top: ["return", "liquid", "month"], main: ["allocation", "change"], side: ["attention", "debts", "goals", "coming", "recent", "fire"], bottom: [], off: [] };
  const cases = [
    ["nothing stored", {}, home],
    ["not an object", "x", home],
    ["an older layout", { v: 1, top: ["goals"] }, home],
    [
      "placed, hidden and new cards",
      { v: 2, top: ["liquid"], main: ["return"], side: [], bottom: ["goals"], off: [["debts", "side"]], known: ["return", "liquid", "goals", "debts"] },
      { top: ["liquid", "month"], main: ["return", "allocation", "change"], side: ["attention", "coming", "recent", "fire"], bottom: ["goals"], off: [["debts", "side"]] },
    ],
    [
      "unknown and repeated cards and a hidden pair naming a placed card are passed over",
      { v: 2, top: ["nope", "return"], main: ["return", "change"], side: [], bottom: [], off: [["change", "main"], ["zzz", "top"], ["fire", "nowhere"]] },
      { top: ["return", "liquid", "month"], main: ["change", "allocation"], side: ["attention", "debts", "goals", "coming", "recent", "fire"], bottom: [], off: [] },
    ],
  ];
  for (const [what, stored, want] of cases) assert.deepEqual(areas(layout.resolve(stored)), want, what);
});

test("moving and hiding cards: the top row holds three, a hidden card comes back where it was", () => {
  const l = layout.resolve({});
  // The top row is full: a fourth card stays where it is.
  assert.equal(layout.moveTo(l, "allocation", "top"), l);
  const a = layout.moveTo(l, "return", "bottom");
  assert.deepEqual([a.top, a.bottom], [["liquid", "month"], ["return"]]);
  const b = layout.moveTo(a, "allocation", "top");
  assert.deepEqual(b.top, ["liquid", "month", "allocation"]);
  assert.deepEqual(layout.shift(b, "allocation", -1).top, ["liquid", "allocation", "month"]);
  assert.equal(layout.shift(b, "liquid", -1), b, "the first card cannot move up");
  const h = layout.hide(b, "month");
  assert.deepEqual([h.top, h.off], [["liquid", "allocation"], [["month", "top"]]]);
  const back = layout.show(h, "month");
  assert.deepEqual([back.top, back.off], [["liquid", "allocation", "month"], []]);
  // Hidden from the top row, shown again while the top row is full: the main column.
  const full = layout.moveTo(h, "change", "top");
  assert.deepEqual(layout.show(full, "month").main.at(-1), "month");
  // Every result names every card once, as the server requires.
  for (const x of [a, b, h, back, full]) {
    const placed = [...x.top, ...x.main, ...x.side, ...x.bottom, ...x.off.map(([c]) => c)];
    assert.deepEqual([...placed].sort(), [...layout.CARDS].sort());
    assert.equal(x.v, 2);
  }
});

test("the chart's ranges count back from the last point, the day cut to the month's length", () => {
  const cases = [
    ["2026-03-31", "1M", "2026-02-28"],
    ["2024-03-31", "1M", "2024-02-29"],
    ["2026-12-17", "3M", "2026-09-17"],
    ["2026-12-17", "1Y", "2025-12-17"],
    ["2026-12-17", "5Y", "2021-12-17"],
    ["2026-12-17", "ALL", null],
  ];
  for (const [last, r, want] of cases) assert.equal(data.rangeStart(last, r), want, `${last} ${r}`);
  const pts = [{ date: "2025-01-01" }, { date: "2026-11-17" }, { date: "2026-11-18" }, { date: "2026-12-17" }];
  assert.deepEqual(data.inRange(pts, "1M").map((p) => p.date), ["2026-11-17", "2026-11-18", "2026-12-17"]);
  assert.deepEqual(data.inRange([], "1M"), []);
});

test("a kept answer shows at once only while the server names the data version it was taken under", async () => {
  let version = "v1";
  let history = [{ date: "2026-12-16" }];
  const c = new client.Client({
    lang: () => "en",
    trouble() {},
    reached() {},
    fetch: async (path, init) => {
      const headers = { "Content-Type": "application/json", "X-Vorn-Version": version };
      if (path === "/api/history") {
        const tag = `"${version}"`;
        if (init.headers["If-None-Match"] === tag) return new Response(null, { status: 304, headers: { ...headers, ETag: tag } });
        return new Response(JSON.stringify(history), { status: 200, headers: { ...headers, ETag: tag } });
      }
      // A change's answer names the version it made.
      return new Response(JSON.stringify({ ok: true }), { status: 200, headers });
    },
  });
  assert.equal(c.fresh("/api/history"), undefined, "nothing kept yet");
  const first = await c.get("/api/history");
  assert.equal(c.fresh("/api/history"), first);
  // Revalidated without a change: still the same answer.
  assert.equal(await c.get("/api/history"), first);
  assert.equal(c.fresh("/api/history"), first);
  // A change moves the version: the kept answer waits for the server again.
  version = "v2";
  history = [...history, { date: "2026-12-17" }];
  await c.post("/api/ledger", {});
  assert.equal(c.fresh("/api/history"), undefined);
  assert.deepEqual(await c.get("/api/history"), history);
  assert.deepEqual(c.fresh("/api/history"), history);
  // An answer without a version (an older server) is never shown early.
  version = "";
  c.forget();
  await c.get("/api/history");
  assert.equal(c.fresh("/api/history"), undefined);
});

async function clean(page, name) {
  await shot(page, name);
  assert.deepEqual(await axe(page), [], `accessibility of ${name}`);
  assert.deepEqual(page.errors, [], `script errors on ${name}`);
}

const figure = (page, name) => page.locator(`[data-figure="${name}"]`).textContent();

test("dashboard of a small ledger: figures equal the API's in both currencies, privacy, the line's ranges, and cards hidden and shown again", async (t) => {
  if (!hasSqlite()) return t.skip("sqlite3 is needed to type today's dollar rate");
  const v = await Vorn.start();
  try {
    await seedSmallLedger(v);
    await settled(v, until);
    const d = (await v.api("GET", "/api/dashboard")).data;
    const history = (await v.api("GET", "/api/history")).data;
    assert.ok(Array.isArray(history));
    // Worked by hand: Bank's 10,000 TRY; 60 THYAO at 300 TRY and the sale's
    // 11,200 TRY kept at the broker; 10 AAPL at 180 USD at 40 TRY; the coin
    // without a price counts nothing.
    assert.equal(d.networth.total_try, 111200);
    assert.equal(d.networth.total_usd, 2780);
    assert.equal(d.liquid.try, 21200);
    const buckets = { us: [72000, 1800], tr: [29200, 730], cash: [10000, 250] };

    const page = await open(v);
    // The Dashboard is the first screen.
    await page.locator(".dashboard[data-ready='1']").waitFor();
    assert.equal(await figure(page, "networth"), "111,200.00 TRY");
    assert.equal(await figure(page, "liquid"), "21,200.00 TRY");
    for (const [id, [main]] of Object.entries(buckets)) assert.match(await page.locator(`[data-bucket="${id}"]`).textContent(), new RegExp(en(main, 0) + " TRY"), id);
    assert.deepEqual(await page.locator("[data-bucket]").evaluateAll((rs) => rs.map((r) => r.dataset.bucket)), ["us", "tr", "cash"]);
    await page.locator('[data-card="allocation"] .chart[role="img"]').waitFor();
    await clean(page, "dashboard");

    // The other currency: every figure changes.
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "USD" }).click();
    assert.equal(await figure(page, "networth"), "2,780.00 USD");
    assert.equal(await figure(page, "liquid"), "530.00 USD");
    for (const [id, [, beside]] of Object.entries(buckets)) assert.match(await page.locator(`[data-bucket="${id}"]`).textContent(), new RegExp(en(beside, 0) + " USD"), id);
    // Privacy hides every amount, the chart's axis too; shares stay.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    const text = await page.locator("main").textContent();
    assert.doesNotMatch(text, /2,780|1,800|530/);
    assert.match(await figure(page, "networth"), /^\u2022+ USD$/);
    if (history.length > 1) {
      const axis = await page.locator(".history .chart svg text").allTextContents();
      assert.ok(axis.some((x) => x === "\u2022\u2022\u2022"), `hidden axis: ${axis}`);
    }
    await shot(page, "dashboard-private");
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "TRY" }).click();

    // A range of the line is a pressed button.
    if (history.length > 1) {
      await page.getByRole("button", { name: "All", exact: true }).click();
      assert.equal(await page.getByRole("button", { name: "All", exact: true }).getAttribute("aria-pressed"), "true");
    }

    // Hiding a card saves the layout, which the server takes; it stays
    // hidden after a reload and comes back where it was.
    await page.getByRole("button", { name: "Arrange cards" }).click();
    await page.getByRole("button", { name: "Hide Allocation" }).click();
    await page.locator('[data-card="allocation"]').waitFor({ state: "detached" });
    await until(async () => {
      const st = (await v.api("GET", "/api/settings")).data;
      return st.dash_layout && st.dash_layout.v === 2 && JSON.stringify(st.dash_layout.off) === JSON.stringify([["allocation", "main"]]);
    }, 10000, "the layout saved");
    await page.reload();
    await page.locator(".dashboard[data-ready='1']").waitFor();
    assert.equal(await page.locator('[data-card="allocation"]').count(), 0);
    await page.getByRole("button", { name: "Arrange cards" }).click();
    await page.getByRole("button", { name: "Show Allocation" }).click();
    await page.locator('[data-area="main"] [data-card="allocation"]').waitFor();
    // Moving a card to the bottom row by its area's choice.
    await page.getByLabel("Area of Allocation").selectOption("bottom");
    await page.locator('[data-area="bottom"] [data-card="allocation"]').waitFor();
    await until(async () => {
      const st = (await v.api("GET", "/api/settings")).data;
      return st.dash_layout.bottom.includes("allocation") && st.dash_layout.off.length === 0;
    }, 10000, "the move saved");
    await clean(page, "dashboard-arranging");
    await page.context().close();

    const light = await open(v, { colorScheme: "light" });
    await light.locator(".dashboard[data-ready='1']").waitFor();
    await clean(light, "dashboard-light");
    await light.context().close();
  } finally {
    await v.close();
  }
});

test("dashboard: debts beside net worth, the cards the route offers, and a refused layout shown where it was made", async (t) => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const stats = {
      peak: { date: "2026-11-20", usd: 3000, diff_usd: -500, diff_pct: -1 / 6 },
      ytd: { since: "2025-12-31", usd: 500, try: 20000, pct_usd: 0.25, pct_try: 0.2 },
      vs_yesterday: { date: "2026-12-16", usd: -25, try: -1000, pct_usd: -0.01, pct_try: -0.012 },
      vs_last: { date: "2026-12-10", usd: 10, try: 400, pct_usd: 0.004, pct_try: 0.0038 },
      vs_month: { date: "2026-11-17", usd: 100, try: 4000, pct_usd: 0.04, pct_try: 0.038 },
      window_2y: { since: "2024-12-20", days: 727, usd: 1500, try: 60000, weekly_usd: 14.4, monthly_usd: 61.9, weekly_try: 577, monthly_try: 2476, pct_usd: 1.5 },
      window_1y: { since: "2025-12-19", days: 363, usd: 800, try: 32000, weekly_usd: 15.4, monthly_usd: 66.1, weekly_try: 617, monthly_try: 2644, pct_usd: 0.47 },
      yearly: [{ year: 2026, usd: 500, try: 20000, pct: 0.25, pct_usd: 0.25, pct_try: 0.2, since: "2025-12-31", to: "2026-12-17", held: {}, buckets: {} }],
    };
    const dash = {
      networth: { total_try: 100000, total_usd: 2500, total_eur: 2200, classes: [], assets_try: 110000, assets_usd: 2750, debts: { total_try: 10000, total_usd: 250, monthly_try: 1000, monthly_usd: 25, count: 1 } },
      stats,
      returns: { "1D": { try: -0.01, usd: -0.012 }, "1W": { try: 0.004, usd: 0.003 }, YTD: { try: 0.2, usd: 0.25 } },
      liquid: { try: 30000, usd: 750, share: 0.3, parts: [] },
      movers: [{ market: "US", ticker: "AAPL", label: "AAPL", pct: 0.031, try: 2200, usd: 55, asof: "2026-12-17" }],
      freshness: { updated: 4, stale: [], missing: [{ market: "US", ticker: "MSFT", label: "MSFT" }], manual: [] },
      attention: [{ title: "A deposit ends", text: "Your time deposit ends tomorrow.", link: "#/accounts", severity: "info" }],
    };
    const cards = { debts: { total_try: 10000, total_usd: 250, monthly_try: 1000, monthly_usd: 25, count: 1, next: { id: 1, name: "Car loan", kind: "loan", date: "2026-12-20", amount: 1000, currency: "TRY", overdue: false }, no_day: 0 }, goals: null };
    const points = [
      { date: "2025-12-31", total_try: 80000, total_usd: 2000, source: "rebuild", buckets: {} },
      { date: "2026-12-17", total_try: 100000, total_usd: 2500, source: "live", buckets: { us: { try: 60000, usd: 1500 }, cash: { try: 40000, usd: 1000 } } },
    ];
    const page = await open(v, {
      before: (p) =>
        standIn(p, {
          "GET /api/settings": (b, url) => ({ number_format: "en", ccy_pair: { main: "TRY", beside: "USD" }, page_memory: {}, dash_layout: {}, dash_headline: "networth", holdings_columns: [] }),
          "GET /api/dashboard": dash,
          "GET /api/dashboard/cards": cards,
          "GET /api/history": points,
          "PUT /api/settings/dash_layout": { status: 400, body: { error: "Unknown or repeated card in side", code: "invalid" } },
        }),
    });
    await page.locator(".dashboard[data-ready='1']").waitFor();
    await page.getByRole("heading", { name: "Net worth less debts" }).waitFor();
    assert.equal(await figure(page, "networth"), "100,000.00 TRY");
    assert.equal(await figure(page, "owned"), "Owned 110,000.00 TRY · owed 10,000.00 TRY");
    assert.match(await page.locator('[data-change="Since yesterday"]').textContent(), /\u22121,000\.00 TRY\u22121\.2%/);
    assert.match(await page.locator('[data-change="This year"]').textContent(), /\+20,000\.00 TRY\+20\.0%/);
    assert.match(await page.locator('[data-stat="peak"]').textContent(), /3,000\.00 USD on 20 Nov 2026\u221216\.7% from the peak/);
    assert.match(await page.locator('[data-year="2026"]').textContent(), /\+20,000\.00 TRY\+20\.0%/);
    assert.match(await page.locator('[data-period="YTD"]').textContent(), /\+20\.0%/);
    assert.match(await page.locator('[data-card="debts"]').textContent(), /10,000\.00 TRY.*Next: Car loan, 1,000\.00 TRY on 20 Dec 2026/);
    assert.match(await page.locator('[data-card="change"]').textContent(), /AAPL\+3\.10%\+2,200\.00 TRY.*4 up to date · 1 without a price/);
    await page.locator('[data-card="attention"]').getByRole("link", { name: "Open" }).waitFor();
    // The goals card is null and fire, coming and recent have no figures here: no empty cards.
    for (const c of ["goals", "fire", "coming", "recent"]) assert.equal(await page.locator(`[data-card="${c}"]`).count(), 0, c);
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "USD" }).click();
    assert.equal(await figure(page, "debts"), "250.00 USD");
    assert.match(await page.locator('[data-change="Since yesterday"]').textContent(), /\u221225\.00 USD\u22121\.0%/);
    // Privacy: the line's axis shows dots, the shares stay.
    await page.getByRole("button", { name: "Hide amounts" }).click();
    const axis = await page.locator(".history .chart svg text").allTextContents();
    assert.ok(axis.includes("\u2022\u2022\u2022"), `hidden axis: ${axis}`);
    assert.doesNotMatch(await page.locator("main").textContent(), /250\.00|3,000|1,000\.00/);
    assert.match(await page.locator('[data-period="YTD"]').textContent(), /\+25\.0%/);
    await page.getByRole("button", { name: "Show amounts" }).click();
    await page.getByRole("group", { name: "Currency" }).getByRole("button", { name: "TRY" }).click();
    await clean(page, "dashboard-debts");

    // A refused layout: the server's sentence, and the cards stay where they were.
    await page.getByRole("button", { name: "Arrange cards" }).click();
    await page.getByRole("button", { name: "Hide Debts" }).click();
    await page.locator("#layout-problem").filter({ hasText: "Unknown or repeated card in side" }).waitFor();
    await page.locator('[data-card="debts"]').waitFor();
    await page.context().close();
  } finally {
    await v.close();
  }
});

test("dashboard: kept answers show on return while they are asked again, and none after the data changed", async () => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const pts = (a, b) => [
      { date: "2026-12-16", total_try: a, total_usd: a / 40, source: "rebuild" },
      { date: "2026-12-17", total_try: b, total_usd: b / 40, source: "live" },
    ];
    const dashOf = (x) => ({ networth: { total_try: x, total_usd: x / 40, classes: [] }, stats: {}, returns: {}, liquid: null });
    const answers = { "/api/dashboard": dashOf(100000), "/api/history": pts(90000, 100000), "/api/dashboard/cards": { debts: null, goals: null } };
    let version = "v1";
    // Resolves once the page's regular look at the server has named a version.
    let heard = () => {};
    const synced = (named) => heard(named);
    // While `held` is set, the stand-in answers wait for it.
    let held = null;
    const page = await open(v, {
      before: (p) =>
        p.route("**/api/**", async (route) => {
          const req = route.request();
          const path = new URL(req.url()).pathname;
          const headers = { "X-Vorn-Version": version };
          // Every answer names the stand-in's version, the server's own too.
          if (req.method() !== "GET" || !(path in answers)) {
            const named = version;
            const res = await route.fetch();
            await route.fulfill({ response: res, headers: { ...res.headers(), "x-vorn-version": named } });
            if (path === "/api/sync") synced(named);
            return;
          }
          if (held) await held;
          const tag = `"${version}${path}"`;
          if (req.headers()["if-none-match"] === tag) return route.fulfill({ status: 304, headers: { ...headers, ETag: tag } });
          return route.fulfill({ status: 200, contentType: "application/json", headers: { ...headers, ETag: tag }, body: JSON.stringify(answers[path]) });
        }),
    });
    await page.locator(".dashboard[data-ready='1']").waitFor();
    // The program's own number format, the Turkish one.
    assert.equal(await figure(page, "networth"), "100.000,00 TRY");
    await page.goto(`${v.base}/#/about`);
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();

    // Back while the server is slow: the kept figures and line at once, the
    // screen not ready until they are confirmed.
    let release;
    held = new Promise((r) => (release = r));
    await page.evaluate(() => (location.hash = "#/dashboard"));
    await page.locator(".dashboard .history .chart svg path").first().waitFor({ state: "attached" });
    assert.equal(await figure(page, "networth"), "100.000,00 TRY");
    assert.equal(await page.locator(".dashboard[data-ready='1']").count(), 0);
    held = null;
    release();
    await page.locator(".dashboard[data-ready='1']").waitFor();
    await page.goto(`${v.base}/#/about`);
    await page.getByRole("heading", { name: "About Vorn" }).waitFor();

    // The data changed and the page has heard of it: nothing old shows.
    version = "v2";
    answers["/api/dashboard"] = dashOf(120000);
    answers["/api/history"] = pts(100000, 120000);
    await new Promise((r) => (heard = (named) => named === "v2" && r()));
    held = new Promise((r) => (release = r));
    await page.evaluate(() => (location.hash = "#/dashboard"));
    await page.locator(".dashboard h1").waitFor();
    assert.equal(await page.locator('[data-figure="networth"]').count(), 0, "no kept figure from before the change");
    held = null;
    release();
    await page.locator(".dashboard[data-ready='1']").waitFor();
    assert.equal(await figure(page, "networth"), "120.000,00 TRY");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await v.close();
  }
});

// Twenty years of daily points: the time from navigation to the Dashboard
// standing with its line drawn. Measured and printed; the goal is 500 ms.
test("dashboard: twenty years of net worth, measured", async (t) => {
  const v = await Vorn.start();
  try {
    assert.equal((await v.api("POST", "/api/guest/start", {})).status, 200);
    const points = [];
    const day0 = Date.UTC(2006, 11, 18);
    for (let i = 0; i <= 7305; i++) {
      const usd = 20000 + i * 10 + Math.sin(i / 30) * 2000;
      points.push({ date: new Date(day0 + i * 86400000).toISOString().slice(0, 10), total_try: usd * (1 + i / 400), total_usd: usd, source: i === 7305 ? "live" : "rebuild" });
    }
    const last = points.at(-1);
    const dash = { networth: { total_try: last.total_try, total_usd: last.total_usd, classes: [{ name: "US Stocks", try: last.total_try, usd: last.total_usd }] }, stats: {}, returns: {}, liquid: null };
    // Answered as the server answers a GET: with an ETag, and "not modified"
    // once the page holds that answer, so that the figure is the page's own
    // time with its answers cached rather than the stand-in's transfer.
    const answers = { "/api/dashboard": dash, "/api/history": points, "/api/dashboard/cards": { debts: null, goals: null } };
    // The program's data version as it stands (its own work after the start
    // may move it), which the server names on every answer.
    const version = async () => (await fetch(v.base + "/api/status", { headers: { "X-Vorn-Key": v.key } })).headers.get("X-Vorn-Version") ?? "";
    const revalidated = [];
    const page = await open(v, {
      before: (p) =>
        p.route("**/api/**", async (route) => {
          const req = route.request();
          const path = new URL(req.url()).pathname;
          if (req.method() !== "GET" || !(path in answers)) return route.continue();
          const ver = await version();
          const tag = `"${ver}${path}"`;
          if (req.headers()["if-none-match"] === tag) {
            revalidated.push(path);
            return route.fulfill({ status: 304, headers: { ETag: tag, "X-Vorn-Version": ver } });
          }
          return route.fulfill({ status: 200, contentType: "application/json", headers: { ETag: tag, "X-Vorn-Version": ver }, body: JSON.stringify(answers[path]) });
        }),
    });
    await page.locator(".dashboard[data-ready='1']").waitFor();
    const times = [];
    for (let k = 0; k < 3; k++) {
      await page.goto(`${v.base}/#/about`);
      await page.getByRole("heading", { name: "About Vorn" }).waitFor();
      // Two times: the line drawn from the kept answers, and the screen
      // ready once every answer was revalidated.
      const [drawn, ready] = await page.evaluate(async () => {
        const t0 = performance.now();
        let drawn = -1;
        location.hash = "#/dashboard";
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now() - t0;
          if (drawn < 0 && document.querySelector(".dashboard .history .chart svg path")) drawn = now;
          if (drawn >= 0 && document.querySelector(".dashboard[data-ready='1']")) return [drawn, now];
          if (now > 30000) return [-1, -1];
        }
      });
      times.push(`${Math.round(drawn)}/${Math.round(ready)}`);
    }
    // All twenty years at once: from the click to the new line on screen.
    const all = await page.evaluate(async () => {
      const b = [...document.querySelectorAll(".history button")].find((x) => x.textContent.trim() === "All");
      const svg = document.querySelector(".history .chart svg");
      const before = svg.innerHTML;
      const t0 = performance.now();
      b.click();
      do await new Promise((r) => requestAnimationFrame(r));
      while (svg.innerHTML === before && performance.now() - t0 < 30000);
      return Math.round(performance.now() - t0);
    });
    assert.equal(await page.getByRole("button", { name: "All", exact: true }).getAttribute("aria-pressed"), "true");
    const line = `dashboard with 7,306 daily points, ms from navigation to the line drawn / every answer revalidated: ${times.join(", ")}; all 20 years drawn ${all} ms after the click`;
    t.diagnostic(line);
    console.log(line);
    assert.ok(times.every((x) => !x.startsWith("-")));
    assert.ok(revalidated.includes("/api/history"), "the line's answer was kept and revalidated");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await v.close();
  }
});
