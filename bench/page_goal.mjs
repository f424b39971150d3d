// The page's figures on the generated 50,000-trade ledger, measured in
// Chromium against the built program and printed, never asserted: the frame
// after the window opens, the first net-worth chart of a fresh folder, Sold
// positions, Holdings grouped by market and the Ledger search settled after
// the last key. The public sources point at a closed port, as on a machine
// without internet. Build the page first (scripts/build-web).
//   VORN_BIN=build-rel/vorn node bench/page_goal.mjs [TRADES]
// gen_ledger is taken beside VORN_BIN (or from VORN_GEN_LEDGER).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BIN, Vorn, open, shutdown, until } from "../web/tests/harness.mjs";

const TRADES = Number(process.argv[2] || 50000);
const gen = process.env.VORN_GEN_LEDGER || path.join(path.dirname(BIN), "gen_ledger");
if (!existsSync(gen)) {
  console.error(`no ${gen}: build gen_ledger (-DVORN_BENCH=ON) or set VORN_GEN_LEDGER`);
  process.exit(2);
}
const ms = (x) => `${Math.round(x)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Time in the page's clock from `start()` until `done()` holds, then two
// frames so that what was drawn is on screen; the long tasks meanwhile.
async function timed(page, start, done) {
  return page.evaluate(
    async ([startSrc, doneSrc]) => {
      const startFn = new Function(startSrc);
      const doneFn = new Function(doneSrc);
      const long = [];
      const ob = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
      try {
        ob.observe({ type: "longtask" });
      } catch {
        // no long-task timing in this browser
      }
      const t0 = performance.now();
      startFn();
      await new Promise((ok) => {
        const look = () => (doneFn() ? requestAnimationFrame(() => requestAnimationFrame(ok)) : requestAnimationFrame(look));
        look();
      });
      const t = performance.now() - t0;
      ob.disconnect();
      return { t, long: long.map(Math.round) };
    },
    [start, done],
  );
}

async function away(page) {
  await page.evaluate(() => (location.hash = "#/about"));
  await page.getByRole("heading", { name: "About Vorn" }).waitFor();
}

const data = mkdtempSync(path.join(tmpdir(), "vorn-goal-"));
let v = null;
try {
  const made = spawnSync(gen, [data, "--trades", String(TRADES)], { encoding: "utf8", timeout: 900000 });
  if (made.status !== 0) throw new Error(`gen_ledger: ${made.stderr}`);
  const started = Date.now();
  v = await Vorn.start(data);
  const page = await open(v);
  const frame = await page.evaluate(() => {
    const p = performance.getEntriesByName("first-contentful-paint")[0];
    return p ? p.startTime : NaN;
  });
  console.log(`frame drawn (first contentful paint after the page opened): ${ms(frame)} (goal 300 ms)`);

  // The first net-worth chart of the fresh folder: the Dashboard draws it
  // once the history is built; looked at again every few seconds.
  let chart = null;
  for (let tries = 0; tries < 120 && chart === null; tries++) {
    await page.evaluate(() => (location.hash = "#/dashboard"));
    try {
      await page.waitForSelector(".dashboard .chart canvas, .dashboard .chart svg", { timeout: 5000 });
      chart = Date.now() - started;
    } catch {
      await page.reload();
      await page.waitForSelector("#app[data-ready='1']");
    }
  }
  console.log(`first net-worth chart of a fresh folder: ${chart === null ? "not within 10 min" : ms(chart)} after the start (goal 10 s)`);

  const soldDone = "return !!document.querySelector('.sold[data-ready=\"1\"] table.sold-rows tbody tr')";
  const sold = [];
  for (let i = 0; i < 4; i++) {
    await away(page);
    sold.push(await timed(page, "location.hash = '#/holdings/sold'", soldDone));
  }
  const rows = await page.locator("table.sold-rows tbody tr").count();
  console.log(`Sold positions (${rows} rows): first ${ms(sold[0].t)}, then median ${ms(median(sold.slice(1).map((x) => x.t)))}; long tasks ${JSON.stringify(sold.map((x) => x.long))} (goal 300 ms)`);

  await away(page);
  await page.evaluate(() => (location.hash = "#/holdings"));
  await page.waitForSelector(".holdings[data-ready='1'] table.holdings");
  const grouped = [];
  for (let i = 0; i < 3; i++) {
    for (const to of ["none", "market"]) {
      const r = await timed(
        page,
        `const s = [...document.querySelectorAll('.holdings select')].find((x) => [...x.options].some((o) => o.value === 'market'));
         s.value = '${to}'; s.dispatchEvent(new Event('change', { bubbles: true }));`,
        to === "market" ? "return !!document.querySelector('table.holdings tr.group')" : "return !document.querySelector('table.holdings tr.group')",
      );
      if (to === "market") grouped.push(r);
    }
  }
  console.log(`Holdings grouped by market: ${grouped.map((x) => ms(x.t)).join(", ")}; long tasks ${JSON.stringify(grouped.map((x) => x.long))} (goal 100 ms)`);

  await away(page);
  await page.evaluate(() => (location.hash = "#/ledger"));
  await page.waitForSelector("table tr[data-kind]");
  const settled = [];
  for (const word of ["AAPL", "THYAO", "MSFT"]) {
    const box = page.getByLabel("Search the ledger");
    await box.fill("");
    await page.waitForTimeout(1500);
    await page.evaluate(() => {
      window.__last = 0;
      window.__key = 0;
      const ob = new MutationObserver(() => (window.__last = performance.now()));
      ob.observe(document.querySelector(".screen"), { subtree: true, childList: true, characterData: true });
      document.addEventListener("keydown", () => (window.__key = performance.now()), true);
    });
    await box.focus();
    await page.keyboard.type(word, { delay: 80 });
    await page.waitForTimeout(3000);
    settled.push(await page.evaluate(() => Math.max(0, window.__last - window.__key)));
  }
  console.log(`Ledger search settled after the last key: ${settled.map(ms).join(", ")} (goal 150 ms)`);
  await page.context().close();
} finally {
  if (v) await v.stop();
  await shutdown();
  rmSync(data, { recursive: true, force: true });
}
