// A small ledger worked by hand, entered through the API as the page would,
// with prices typed by hand since the tests have no network:
//
//   Bank (TRY account)  opened with 10,000 TRY
//   THYAO (TR)  bought 100 at 250 TRY, 40 sold at 280 -> 60 held at 300 TRY = 18,000 TRY, 1,200 TRY realized
//   AAPL (US)   bought 10 at 150 USD -> held at 180 USD = 1,800 USD, 300 USD profit
//   BTC (CR)    bought 0.01 at 40,000 USD, no price -> unpriced
//
// and one dollar at 40 lira. A code is known once it has a price, so the
// prices come first; a coin is known without one.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";

export const USDTRY = 40;

async function ok(v, method, p, body) {
  const r = await v.api(method, p, body);
  assert.equal(r.status, 200, `${method} ${p}: ${JSON.stringify(r.data)}`);
  return r.data;
}

export async function seedSmallLedger(v) {
  await ok(v, "POST", "/api/guest/start", {});
  await ok(v, "PUT", "/api/settings/number_format", { value: "en" });
  await ok(v, "POST", "/api/accounts/open", { name: "Bank", currency: "TRY", amount: "10000", source: "opening" });
  await ok(v, "PUT", "/api/quotes/TR/THYAO", { price: 300 });
  await ok(v, "PUT", "/api/quotes/US/AAPL", { price: 180 });
  const trades = [
    { type: "Buy", market: "TR", ticker: "THYAO", date: "2026-01-05", qty: "100", price: "250" },
    { type: "Buy", market: "US", ticker: "AAPL", date: "2026-02-02", qty: "10", price: "150" },
    { type: "Buy", market: "CR", ticker: "BTC", date: "2026-03-02", qty: "0.01", price: "40000" },
    { type: "Sell", market: "TR", ticker: "THYAO", date: "2026-06-01", qty: "40", price: "280" },
  ];
  for (const tr of trades) await ok(v, "POST", "/api/ledger", { ...tr, fee: 0, note: "" });
  await setRate(v, USDTRY);
}

// Today's dollar rate, written while the program is stopped: no route types
// an exchange rate, and a refresh would need the network.
export async function setRate(v, usdtry) {
  await v.stop();
  const db = path.join(v.data, "tesk.db");
  assert.ok(existsSync(db), "the data file");
  execFileSync("sqlite3", [
    db,
    `INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) VALUES('FX','USDTRY',${Number(usdtry)},strftime('%Y-%m-%dT%H:%M:%S','now'),'manual',1)`,
  ]);
  await v.run();
}

import { hasSqlite } from "./harness.mjs";
export { hasSqlite };

// An amount as the page writes it in the "en" number format.
export function en(x, d = 2) {
  const [whole, frac] = Math.abs(x).toFixed(d).split(".");
  const body = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",") + (frac === undefined ? "" : "." + frac);
  return (x < 0 && /[1-9]/.test(body) ? "\u2212" : "") + body;
}

// Waits until the program's background work after the seeding is done, so
// that the API and the page read the same data version.
// Asked once a second, as the page asks: background work waits for a quiet
// moment between requests, and a faster question would hold it back.
export async function settled(v, until) {
  await until(async () => {
    await new Promise((r) => setTimeout(r, 1000));
    const s = (await v.api("GET", "/api/sync")).data;
    return s && !s.busy;
  }, 60000, "background work done");
}
