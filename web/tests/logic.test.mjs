// The page's own logic without a browser: number format, translation and
// the API client's handling of the server's answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { load } from "./bundle.mjs";

const [fmt, i18n, api] = await load(["ui/format.ts", "i18n/index.ts", "api/client.ts"]);

const TR = {
  lang: "tr",
  languages: [["en", "English"], ["tr", "Türkçe"]],
  flags: {},
  meta: { percent: "before", months: ["Oca", "Şub", "Mar", "Nis", "May", "Haz", "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"] },
  messages: {
    "Settings": "Ayarlar",
    "Backup taken: {file}": "Yedek alındı: {file}",
    "{n} entry": { one: "{n} kayıt", other: "{n} kayıt" },
    "verb::Sell": "Sat",
  },
};
const EN = { lang: "en", languages: [["en", "English"]], flags: {}, meta: {}, messages: {} };

test("numbers in both formats", () => {
  const cases = [
    // format, call, want
    ["en", () => fmt.num(1234567.891), "1,234,567.89"],
    ["tr", () => fmt.num(1234567.891), "1.234.567,89"],
    ["en", () => fmt.num(-1234.5, 2), "\u22121,234.50"],
    ["en", () => fmt.num(-0.001, 2), "0.00"], // rounds to zero: no sign
    ["en", () => fmt.num(999.999, 2), "1,000.00"],
    ["en", () => fmt.num(null), "\u2013"],
    ["en", () => fmt.num(NaN), "\u2013"],
    ["tr", () => fmt.qty(12.5), "12,5"],
    ["en", () => fmt.qty(1000), "1,000"],
    ["en", () => fmt.qty(0.1234567), "0.123457"],
    ["tr", () => fmt.qty(-3), "\u22123"],
  ];
  i18n.load(EN);
  for (const [f, call, want] of cases) {
    fmt.setFormat(f);
    assert.equal(call(), want, `${f}: ${call}`);
  }
});

test("every field reads numbers by the server's typed-number rules", () => {
  const tr = [["285,5", 285.5], ["1.234,56", 1234.56], ["1,234.56", 1234.56], ["0,125", 0.125], ["5.000", 5000], ["1,234", 1.234],
    ["12k", 12000], ["12K", 12000], ["1,5k", 1500], ["k", null], ["12kk", null], ["₺1.250", 1250], ["$12.50", 12.5], ["12€", 12],
    ["12tl", null], ["1.2.3", 123], ["-5", -5], ["5-", null], ["-", null], ["--5", null], [".5", 0.5], ["  7  ", 7], ["1e5", null],
    ["10x", null], ["", null], ["120,00", 120], ["250,5", 250.5]];
  const en = [["285,5", 285.5], ["5.000", 5], ["1,234", 1234], ["1.5k", 1500], ["$1,250", 1250], ["1,2,3", 123], ["-1,234", -1234]];
  for (const [f, list] of [["tr", tr], ["en", en]]) {
    fmt.setFormat(f);
    for (const [text, want] of list) assert.equal(fmt.readNumber(text), want, `${f} ${JSON.stringify(text)}`);
  }
  assert.equal(fmt.typedNumber("  "), null);
  assert.equal(fmt.typedNumber("abc"), "abc");
  fmt.setFormat("tr");
  assert.equal(fmt.typedNumber("250,5"), 250.5);
});

test("every day field reads days day first, in numbers or words of either language", () => {
  i18n.load(TR);
  const cases = [
    ["2026-05-15", "2026-05-15"], ["15.05.2026", "2026-05-15"], ["3.7.2026", "2026-07-03"], ["03/07/2026", "2026-07-03"],
    ["15 May 2026", "2026-05-15"], ["15 Mayıs 2026", "2026-05-15"], ["3 Temmuz 2026", "2026-07-03"], ["1 Şubat 2024", "2024-02-01"],
    ["18 Ara 2026", "2026-12-18"], ["2 march 2025", "2025-03-02"], ["  1.1.2026 ", "2026-01-01"],
    // Days that do not exist and texts that are no day.
    ["31.02.2026", null], ["29.02.2025", null], ["2026-13-01", null], ["15 Foo 2026", null], ["15.05.26", null], ["", null], ["today", null],
  ];
  for (const [text, want] of cases) assert.equal(fmt.readDay(text), want, JSON.stringify(text));
  i18n.load(EN);
  // The English page reads English month names without a month list of its own.
  assert.equal(fmt.readDay("3 Jul 2026"), "2026-07-03");
});

test("percent sign and month names follow the language", () => {
  i18n.load(TR);
  fmt.setFormat("tr");
  assert.equal(fmt.pct(0.125), "%12,5");
  assert.equal(fmt.pct(-0.05), "\u2212%5,0");
  assert.equal(fmt.day("2026-07-20"), "20 Tem 2026");
  i18n.load(EN);
  fmt.setFormat("en");
  assert.equal(fmt.pct(0.125), "12.5%");
  assert.equal(fmt.day("2026-07-20T10:00:00"), "20 Jul 2026");
  assert.equal(fmt.day("someday"), "someday");
  assert.equal(fmt.day("2026-13-01"), "2026-13-01");
});

test("privacy hides amounts but names the currency", () => {
  fmt.setFormat("en");
  assert.equal(fmt.money(1234.5, "USD", false), "1,234.50 USD");
  assert.doesNotMatch(fmt.money(1234.5, "USD", true), /\d/);
});

test("translation with placeholders, plurals and contexts", () => {
  i18n.load(TR);
  assert.equal(i18n.t("Settings"), "Ayarlar");
  assert.equal(i18n.t("Backup taken: {file}", { file: "a.db" }), "Yedek alındı: a.db");
  assert.equal(i18n.t("verb::Sell"), "Sat");
  assert.equal(i18n.tn("{n} entry", "{n} entries", 3), "3 kayıt");
  // A text the catalog lacks shows in English, its context left off.
  assert.equal(i18n.t("noun::Close"), "Close");
  assert.equal(i18n.t("Missing {x} here"), "Missing {x} here");
  i18n.load(EN);
  assert.equal(i18n.tn("{n} entry", "{n} entries", 1), "1 entry");
  assert.equal(i18n.tn("{n} entry", "{n} entries", 0), "0 entries");
  assert.equal(i18n.tn("{n} entry", "{n} entries", 2, { n: "two" }), "two entries");
  // A broken language script leaves English in place.
  i18n.load(undefined);
  assert.equal(i18n.lang(), "en");
});

// A fake server answering from a table of (method, path) -> response maker.
function client(answers) {
  const troubles = [];
  const sent = [];
  let reached = 0;
  const c = new api.Client({
    lang: () => "tr",
    trouble: (k, text) => troubles.push(text === undefined ? k : `${k}:${text}`),
    reached: () => reached++,
    fetch: async (path, init) => {
      sent.push({ path, init });
      const a = answers[`${init.method} ${path}`];
      if (!a) throw new TypeError("Failed to fetch");
      return a(init);
    },
  });
  return { c, troubles, sent, reached: () => reached };
}

const json = (status, body, headers = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });

test("a kept answer is revalidated by its ETag", async () => {
  let calls = 0;
  const { c, sent } = client({
    "GET /api/state": (init) => {
      calls++;
      if (init.headers["If-None-Match"] === '"abc"') return new Response(null, { status: 304 });
      return json(200, { empty: true }, { ETag: '"abc"' });
    },
  });
  assert.deepEqual(await c.get("/api/state"), { empty: true });
  assert.deepEqual(await c.get("/api/state"), { empty: true });
  assert.equal(calls, 2);
  assert.equal(sent[0].init.headers["If-None-Match"], undefined);
  assert.equal(sent[1].init.headers["If-None-Match"], '"abc"');
  assert.equal(sent[1].init.headers["X-Vorn-Lang"], "tr");
  c.forget();
  await c.get("/api/state");
  assert.equal(sent[2].init.headers["If-None-Match"], undefined);
});

test("refusals carry the server's sentence and tell the shell what is wrong", async () => {
  const cases = [
    // answer, want status, want code, want message, want trouble
    [json(400, { error: "Choose two different currencies", code: "invalid" }), 400, "invalid", "Choose two different currencies", []],
    [json(503, { error: "A restore is in progress.", code: "restore_in_progress" }, { "Retry-After": "2" }), 503, "restore_in_progress", "A restore is in progress.", ["restoring"]],
    [json(409, { error: "Choose Get started or sign in first", code: "not_started" }), 409, "not_started", "Choose Get started or sign in first", ["not_started"]],
    [json(403, { error: "Open Vorn from its icon.", code: "no_key" }), 403, "no_key", "Open Vorn from its icon.", ["no_key:Open Vorn from its icon."]],
    // A route without a handler in this build.
    [json(404, { error: "not found" }), 404, "no_route", "not found", []],
    [new Response("oops", { status: 500 }), 500, "error", "oops", []],
  ];
  for (const [answer, status, code, msg, trouble] of cases) {
    const { c, troubles } = client({ "PUT /api/ccy-pair": () => answer });
    await assert.rejects(c.put("/api/ccy-pair", { main: "USD", beside: "USD" }), (e) => {
      assert.equal(e.status, status);
      assert.equal(e.code, code);
      assert.equal(e.message, msg);
      return true;
    });
    assert.deepEqual(troubles, trouble, `${status} ${code}`);
  }
});

test("a server that cannot be reached is reported as offline, and its return noticed", async () => {
  const { c, troubles, reached } = client({});
  await assert.rejects(c.get("/api/sync"), (e) => e.code === "offline");
  assert.deepEqual(troubles, ["offline"]);
  assert.equal(reached(), 0);
  const back = client({ "GET /api/sync": () => json(200, { version: "x" }) });
  assert.equal((await back.c.get("/api/sync")).version, "x");
  assert.equal(back.reached(), 1);
});

test("a change sends its body as JSON and a failed GET keeps nothing", async () => {
  let n = 0;
  const { c, sent } = client({
    "PUT /api/settings/theme": () => json(200, { ok: true }),
    "GET /api/help": () => (++n === 1 ? json(500, { error: "boom", code: "error" }, { ETag: '"e"' }) : json(200, { sections: [] })),
  });
  assert.deepEqual(await c.put("/api/settings/theme", { value: "light" }), { ok: true });
  assert.equal(sent[0].init.body, '{"value":"light"}');
  assert.equal(sent[0].init.headers["Content-Type"], "application/json");
  await assert.rejects(c.get("/api/help"));
  await c.get("/api/help");
  assert.equal(sent[2].init.headers["If-None-Match"], undefined);
});
