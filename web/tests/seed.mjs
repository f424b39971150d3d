// A small ledger worked by hand, for the browser tests of the returns and
// the asset window. There is no network here: the dollar's daily rates and
// the share's daily closes go straight into the data file, the trades and
// the dividend through the API as the page would send them, and today's
// price is typed by hand.
//
// AAPL, average cost (the default method):
//   T-90  buy 10 at 100            held 10, average 100
//   T-50  buy 5 at 120             held 15, average 1600/15 = 106.666…
//   T-30  dividend 20, 3 withheld  net 17
//   T-20  sell 6 at 130            realized 6 × (130 − 1600/15) = 140
//   today typed price 150          held 9, cost 960, value 1350, gain 390
// MSFT: T-40 buy 2 at 300, no price stored: the last close (T-1) stands in.
import { execFileSync } from "node:child_process";
import path from "node:path";
import assert from "node:assert/strict";
import { Vorn, until, shot, axe } from "./harness.mjs";

export const HAND = {
  qty: 9,
  avgCost: 1600 / 15,
  cost: 960,
  price: 150,
  value: 1350,
  pl: 390,
  realized: 140,
  dividend: 17,
};

export function iso(daysBack, from = new Date()) {
  const d = new Date(Date.UTC(from.getFullYear(), from.getMonth(), from.getDate()));
  d.setUTCDate(d.getUTCDate() - daysBack);
  return d.toISOString().slice(0, 10);
}

// TRY per USD n days back: the lira loses a little every day.
export const usdtry = (daysBack) => 30 + 0.05 * (120 - daysBack);
// TRY per EUR: the euro gains on the dollar too, so returns in euro differ.
export const eurtry = (daysBack) => usdtry(daysBack) * (1.08 + 0.001 * (120 - daysBack));
// AAPL's close n days back.
export const close = (daysBack) => 100 + 0.5 * (120 - daysBack);
// MSFT has closes but no quote: its window stands in yesterday's close.
export const msft = (daysBack) => 300 + 0.2 * (120 - daysBack);

function sql(data, text) {
  execFileSync("sqlite3", [path.join(data, "tesk.db")], { input: text, stdio: ["pipe", "ignore", "pipe"] });
}

import { hasSqlite } from "./harness.mjs";
export { hasSqlite };

async function ok(v, method, p, body) {
  const r = await v.api(method, p, body);
  assert.ok(r.status >= 200 && r.status < 300, `${method} ${p}: ${r.status} ${JSON.stringify(r.data)}`);
  return r.data;
}

// Seeds the started file `v` and waits until the history holds its points.
export async function seed(v) {
  const rows = [];
  for (let back = 120; back >= 1; back--) {
    rows.push(`('FX','USDTRY','${iso(back)}',${usdtry(back)})`);
    // The euro, so that the pair can become lira and euro.
    rows.push(`('FX','EURTRY','${iso(back)}',${eurtry(back)})`);
    rows.push(`('US','AAPL','${iso(back)}',${close(back)})`);
    rows.push(`('US','MSFT','${iso(back)}',${msft(back)})`);
  }
  sql(
    v.data,
    `INSERT INTO price_history(market, symbol, date, close) VALUES ${rows.join(",")};\n` +
      `INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) VALUES ('FX','USDTRY',${usdtry(0)},'${iso(0)}T10:00:00','manual',1),` +
      `('FX','EURTRY',${eurtry(0)},'${iso(0)}T10:00:00','manual',1);\n` +
      // MSFT is known by name only, so that no price is stored for it.
      `INSERT INTO symbols(market, symbol, name, source) VALUES ('US','MSFT','  Microsoft  ','test');\n`,
  );
  // A code is checked against the price sources unless a price is known: the
  // typed price comes first.
  await ok(v, "PUT", "/api/quotes/US/AAPL", { price: HAND.price });
  await ok(v, "POST", "/api/ledger", { type: "Buy", market: "US", ticker: "AAPL", date: iso(90), qty: 10, price: 100, fee: 0 });
  await ok(v, "POST", "/api/ledger", { type: "Buy", market: "US", ticker: "AAPL", date: iso(50), qty: 5, price: 120, fee: 0 });
  await ok(v, "POST", "/api/ledger", { type: "Dividend", market: "US", ticker: "AAPL", date: iso(30), gross: 20, withholding: 3 });
  await ok(v, "POST", "/api/ledger", { type: "Sell", market: "US", ticker: "AAPL", date: iso(20), qty: 6, price: 130, fee: 0 });
  await ok(v, "POST", "/api/ledger", { type: "Buy", market: "US", ticker: "MSFT", date: iso(40), qty: 2, price: 300, fee: 0 });
  // The rebuild follows the writes in the background; the returns need its
  // points before today.
  await until(async () => {
    const h = await v.api("GET", "/api/history");
    return Array.isArray(h.data) && h.data.filter((p) => p.date < iso(0)).length > 30;
  }, 120000, "the rebuilt history");
  await until(async () => {
    const d = await v.api("GET", "/api/dashboard");
    return d.status === 200 && d.data.returns && d.data.returns.ALL;
  }, 60000, "the period returns");
}

// The page's figures in the "en" number format, to compare with the API's.
const MINUS = "\u2212";
function grouped(x, d) {
  const [whole, frac] = Math.abs(x).toFixed(d).split(".");
  const g = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return frac === undefined ? g : g + "." + frac;
}
function signed(x, body) {
  return x < 0 && /[1-9]/.test(body) ? MINUS + body : body;
}
export function numText(x, d = 2) {
  if (x === null || x === undefined || !Number.isFinite(x)) return "\u2013";
  return signed(x, grouped(x, d));
}
export function pctText(x, d = 2) {
  if (x === null || x === undefined || !Number.isFinite(x)) return "\u2013";
  return signed(x, grouped(x * 100, d) + "%");
}
export function moneyText(x, ccy, d = 2) {
  return numText(x, d) + " " + ccy;
}
export const HIDDEN = "\u2022\u2022\u2022\u2022";

// Runs `body` with a fresh program holding the seeded ledger, in the "en"
// number format, closing it however the flow ends.
export async function withLedger(t, body) {
  if (!hasSqlite()) {
    t.skip("no sqlite3 to write the rates into the data file");
    return;
  }
  const v = await Vorn.start();
  try {
    const r = await v.api("POST", "/api/guest/start", {});
    assert.equal(r.status, 200, JSON.stringify(r.data));
    assert.equal((await v.api("PUT", "/api/settings/number_format", { value: "en" })).status, 200);
    await seed(v);
    await body(v);
  } finally {
    await v.close();
  }
}

// A screenshot, no serious accessibility fault and no script error.
export async function clean(page, name) {
  await shot(page, name);
  assert.deepEqual(await axe(page), [], `accessibility of ${name}`);
  assert.deepEqual(page.errors, [], `script errors on ${name}`);
}
