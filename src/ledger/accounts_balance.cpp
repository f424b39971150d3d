// The cached balance kept equal to the ledger, the Undo of entries and whole
// accounts, and the upkeep of account data when a file is prepared.
#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include <unicode/utf8.h>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "text/i18n.hpp"
#include "ledger/labels.hpp"
#include "ledger/undo_notes.hpp"
#include "text/numfmt.hpp"

namespace accounts {

// ---- Helpers shared by the module's files ---------------------------------------

namespace util {

std::string strip(std::string_view s) { return std::string(i18n::strip(s)); }

std::string first_chars(std::string_view s, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size()), i = 0;
  for (size_t k = 0; k < n && i < len; ++k) U8_FWD_1(p, i, len);
  return std::string(s.substr(0, static_cast<size_t>(i)));
}

std::optional<double> plain_number(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string s = strip(v.get<std::string>());
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

}  // namespace util

using namespace util;

namespace {

double round8(double x) { return numfmt::round_half_even(x, 8); }

// The Undo records of account entries handed to the page and not yet used.
undo_notes::Notes handed;

[[noreturn]] void malformed() { refuse(i18n::t("Vorn could not read this request")); }

const json& need(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end()) malformed();
  return *it;
}

json get_or_null(const json& o, const char* k) {
  auto it = o.find(k);
  return it == o.end() ? json(nullptr) : *it;
}

bool nonempty_object(const json& v) { return v.is_object() && !v.empty(); }

}  // namespace

// ---- Cached balance -----------------------------------------------------------------

bool set_up(db::Conn& conn, const db::Row& acc) {
  if (among(VALUED, acc.str("bucket"))) return true;
  if (conn.one("SELECT 1 FROM deposit_terms WHERE account_id=?", {acc["id"]})) return true;
  return conn.one("SELECT 1 FROM bank_kind WHERE account_id=?", {acc["id"]}).has_value();
}

std::pair<double, bool> expected_balance(db::Conn& conn, const db::Row& acc, const Totals* totals,
                                         const Payers* payers) {
  const int64_t id = acc.integer("id");
  auto r = conn.one("SELECT COUNT(*), TOTAL(amount) FROM account_tx WHERE account_id=?", {id});
  const int64_t n = (*r)[0].get<int64_t>();
  const double sum = (*r)[1].is_number() ? (*r)[1].get<double>() : 0.0;
  Payers own;
  if (!payers) {
    own = payer_ids(conn);
    payers = &own;
  }
  double moved = 0.0;
  int64_t movements = 0;
  if (payers->count(id)) {
    Totals t;
    if (!totals) {
      t = flow_totals(conn);
      totals = &t;
    }
    auto it = totals->find(FlowKey{id});
    if (it != totals->end()) {
      moved = it->second.first;
      movements = it->second.second;
    }
  }
  bool keep = n > 0 || movements > 0 || set_up(conn, acc);
  return {round8(sum + moved), keep};
}

std::optional<double> sync(db::Conn& conn, int64_t account_id, const Totals* totals, const Payers* payers) {
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (!acc) return std::nullopt;
  auto [balance, keep] = expected_balance(conn, *acc, totals, payers);
  if (!keep) {
    labels::forget_account(conn, account_id);
    conn.execute("DELETE FROM balances WHERE id=?", {account_id});
    return std::nullopt;
  }
  const json& stored = (*acc)["amount"];
  if (!stored.is_number() || std::fabs(stored.get<double>() - balance) > 1e-9)
    conn.execute("UPDATE balances SET amount=?, updated=? WHERE id=?", {balance, now(), account_id});
  return balance;
}

// ---- Undo ------------------------------------------------------------------------------

json with_extras(db::Conn& conn, const json& acc) {
  json out = acc;
  json id = get_or_null(acc, "id");
  auto t = conn.one("SELECT * FROM deposit_terms WHERE account_id=?", {id});
  out["_terms"] = t ? t->object() : json(nullptr);
  json labels = json::array();
  for (const auto& r : conn.all("SELECT label_id FROM label_links WHERE ref=?", {"a:" + text_of(id)}))
    labels.push_back(r[0]);
  out["_labels"] = labels;
  return out;
}

std::optional<json> pair_of(db::Conn& conn, const json& row) {
  if (!among(MOVE_KINDS, text(get_or_null(row, "kind")))) return std::nullopt;
  json link = get_or_null(row, "link");
  if (blank(link) || link == json(0)) return std::nullopt;
  auto r = conn.one("SELECT * FROM account_tx WHERE id=?", {link});
  if (!r) return std::nullopt;
  return r->object();
}

void hand_out(const json& row) { handed.hand_out(row); }

namespace detail {
void forget_undo() { handed.clear(); }
}  // namespace detail

json restore(db::Conn& conn, const json& row) {
  if (!row.is_object()) malformed();
  std::vector<json> legs = {row};
  if (nonempty_object(get_or_null(row, "_pair"))) legs.push_back(row["_pair"]);

  for (const auto& leg : legs) {
    for (const char* k : {"amount", "price", "gross", "withholding", "rate"}) {
      json v = get_or_null(leg, k);
      if (!v.is_null()) num(v, i18n::t("a valid {k}", {{"k", k}}));
    }
    date(get_or_null(leg, "date"));
  }

  // Only a record this program handed out, unchanged, is put back: the page
  // cannot bring back a row that was never removed or overwrite another one.
  if (!handed.take(row)) refuse(i18n::t("This change can no longer be undone"));

  try {
    in_tx(conn, [&] {
      std::vector<std::pair<int64_t, std::string>> touched;
      auto touch = [&](int64_t id, const std::string& name) {
        for (auto& [k, v] : touched)
          if (k == id) {
            v = name;
            return;
          }
        touched.emplace_back(id, name);
      };
      const auto deposit_cols = conn.columns("deposit_terms");
      for (const auto& leg : legs) {
        json acc = nonempty_object(get_or_null(leg, "_account")) ? leg["_account"] : json::object();
        const json id = need(leg, "id");
        const json account_id = need(leg, "account_id");
        auto now_row = conn.one("SELECT account_id FROM account_tx WHERE id=?", {id});
        if (!acc.empty() && !conn.one("SELECT 1 FROM balances WHERE id=?", {need(acc, "id")})) {
          conn.execute(
              "INSERT INTO balances(id, bucket, label, currency, amount, updated, grp, uid, aka) "
              "VALUES(?,?,?,?,0,?,?,?,?)",
              {need(acc, "id"), need(acc, "bucket"), need(acc, "label"), need(acc, "currency"), now(),
               get_or_null(acc, "grp"), get_or_null(acc, "uid"), get_or_null(acc, "aka")});
          json terms = get_or_null(acc, "_terms");
          if (nonempty_object(terms)) {
            std::string cols, marks;
            db::Params vals;
            for (const auto& col : deposit_cols) {
              if (!terms.contains(col)) continue;
              cols += (cols.empty() ? "" : ",") + col;
              marks += marks.empty() ? "?" : ",?";
              vals.push_back(col == "account_id" ? acc["id"] : terms[col]);
            }
            if (!cols.empty())
              conn.execute("INSERT OR REPLACE INTO deposit_terms(" + cols + ") VALUES(" + marks + ")", vals);
          }
          json labels = get_or_null(acc, "_labels");
          if (labels.is_array())
            for (const auto& l : labels) {
              if (!l.is_number_integer() && !l.is_number_unsigned()) malformed();
              if (conn.one("SELECT 1 FROM labels WHERE id=?", {l}))
                conn.execute("INSERT OR IGNORE INTO label_links(label_id, ref) VALUES(?,?)",
                             {l, "a:" + text_of(acc["id"])});
            }
        }
        json autov = get_or_null(leg, "auto");
        conn.execute(
            "INSERT OR REPLACE INTO account_tx(id, account_id, date, amount, price, note, auto, created, kind, "
            "gross, withholding, updated, link, rate, uid) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {id, account_id, need(leg, "date"), need(leg, "amount"), get_or_null(leg, "price"),
             get_or_null(leg, "note"), autov.is_null() ? json(0) : autov, get_or_null(leg, "created"),
             get_or_null(leg, "kind"), get_or_null(leg, "gross"), get_or_null(leg, "withholding"),
             get_or_null(leg, "updated"), get_or_null(leg, "link"), get_or_null(leg, "rate"),
             get_or_null(leg, "uid")});
        if (!account_id.is_number_integer()) malformed();
        std::string name = text(get_or_null(acc, "label"));
        touch(account_id.get<int64_t>(), name.empty() ? i18n::t("This account") : name);
        if (now_row && (*now_row)[0] != account_id) {
          if (auto other = conn.one("SELECT id, label FROM balances WHERE id=?", {(*now_row)[0]}))
            touch(other->integer("id"), other->str("label"));
        }
      }

      const json own_id = row["id"];
      auto clear_kind = [&] { conn.execute("UPDATE account_tx SET kind=NULL WHERE id=?", {own_id}); };
      if (json d = get_or_null(row, "_debtpay"); nonempty_object(d)) {
        if (conn.one("SELECT 1 FROM debts WHERE id=?", {need(d, "debt_id")}))
          conn.execute(
              "INSERT OR REPLACE INTO debt_payments(id, debt_id, date, amount, tx_id, note, created) "
              "VALUES(?,?,?,?,?,?,?)",
              {need(d, "id"), d["debt_id"], need(d, "date"), num(need(d, "amount"), i18n::t("a valid amount")),
               own_id, get_or_null(d, "note"), get_or_null(d, "created")});
        else
          clear_kind();
      }
      if (json r = get_or_null(row, "_rent"); nonempty_object(r)) {
        if (conn.one("SELECT 1 FROM balances WHERE id=?", {need(r, "property_id")}))
          conn.execute(
              "INSERT OR REPLACE INTO rents(id, property_id, date, amount, tx_id, note, created) "
              "VALUES(?,?,?,?,?,?,?)",
              {need(r, "id"), r["property_id"], need(r, "date"), need(r, "amount"), own_id,
               get_or_null(r, "note"), get_or_null(r, "created")});
        else
          clear_kind();
      }
      if (json p = get_or_null(row, "_propcost"); nonempty_object(p)) {
        if (conn.one("SELECT 1 FROM balances WHERE id=?", {need(p, "property_id")}))
          conn.execute(
              "INSERT OR REPLACE INTO property_costs(id, property_id, date, amount, kind, tx_id, note, created) "
              "VALUES(?,?,?,?,?,?,?,?)",
              {need(p, "id"), p["property_id"], need(p, "date"), need(p, "amount"), need(p, "kind"), own_id,
               get_or_null(p, "note"), get_or_null(p, "created")});
        else
          clear_kind();
      }
      for (const auto& [id, name] : touched) check(conn, id, name);
      for (const auto& [id, name] : touched) sync(conn, id);
      return 0;
    });
  } catch (...) {
    handed.hand_out(row);
    throw;
  }
  return {{"ok", true}};
}

// ---- Upkeep when a file is prepared ----------------------------------------------------

void migrate(db::Conn& conn) {
  reprice_ounces(conn);
  if (!conn.one("SELECT 1 FROM settings WHERE key='cash_pay'") && !old_follows(conn).empty())
    save_pay(conn, materialized(conn));
}

void migrate_openings(db::Conn& conn) {
  if (conn.one("SELECT 1 FROM settings WHERE key='openings_v0384'")) return;
  conn.execute(
      "UPDATE account_tx SET kind='opening' WHERE id IN (SELECT MIN(id) FROM account_tx GROUP BY "
      "account_id) AND kind IS NULL AND auto=0 AND note LIKE 'Opening balance%'");
  db::set_setting(conn, "openings_v0384", "1");
}

}  // namespace accounts
