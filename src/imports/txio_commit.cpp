// Writing an analysed import file into the ledger, one commit at a time,
// after a backup; relinking the legs of transfers and exchanges.
#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "core/db_batch.hpp"
#include "core/errlog.hpp"
#include "imports/txio.hpp"
#include "imports/txio_util.hpp"
#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"
#include "markets/history.hpp"
#include "text/i18n.hpp"

namespace txio {

namespace {

// Held for the whole of one commit: the same file committed twice at once
// is written once.
std::mutex commit_mu;

std::mutex hooks_mu;
std::function<void(size_t)> before_write;
std::function<void()> marker_hook;
// SQLite's smallest default limit of bound parameters.
size_t slice = 999;

std::string str(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
json opt(const json& e, const char* k) { return e.contains(k) ? e[k] : json(nullptr); }

std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

void write_marker(db::Conn& conn) {
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks_mu);
    hook = marker_hook;
  }
  if (hook) return hook();
  db::set_setting(conn, "past_dividends_done", "after-import");
  conn.commit();
}

}  // namespace

int pair_legs(db::Conn& conn, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  size_t per;
  {
    std::lock_guard lock(hooks_mu);
    per = slice;
  }
  struct Leg {
    int64_t id, account;
    std::string date, kind, currency;
    double amount;
  };
  // Read in slices: a file may hold more legs than one statement may bind.
  std::vector<Leg> legs;
  for (size_t from = 0; from < ids.size(); from += per) {
    size_t n = std::min(per, ids.size() - from);
    db::Params p(ids.begin() + static_cast<long>(from), ids.begin() + static_cast<long>(from + n));
    conn.each("SELECT t.id, t.account_id, t.date, t.amount, t.kind, a.currency FROM account_tx t JOIN balances a ON "
              "a.id=t.account_id WHERE t.id IN (" + placeholders(n) + ") AND t.link IS NULL",
              p, [&](const db::Row& r) {
                legs.push_back({r[0].get<int64_t>(), r[1].get<int64_t>(), str(r[2]), str(r[4]), str(r[5]),
                                r[3].is_number() ? r[3].get<double>() : 0.0});
              });
  }
  std::sort(legs.begin(), legs.end(), [](const Leg& a, const Leg& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; });
  std::vector<const Leg*> out, in;
  for (const auto& l : legs) {
    if (l.amount < 0) out.push_back(&l);
    else if (l.amount > 0) in.push_back(&l);
  }
  std::set<int64_t> used;
  for (const Leg* o : out) {
    for (const Leg* i : in) {
      if (used.count(i->id) || i->date != o->date || i->kind != o->kind || i->account == o->account) continue;
      if (o->kind == "transfer") {
        if (std::fabs(o->amount + i->amount) > 0.005 * std::max(1.0, std::fabs(o->amount)) || i->currency != o->currency)
          continue;
      } else if (i->currency == o->currency) {
        continue;
      }
      used.insert(o->id);
      used.insert(i->id);
      json rate = o->kind == "exchange" ? json(i->amount / -o->amount) : json(nullptr);
      conn.execute("UPDATE account_tx SET link=?, rate=? WHERE id=?", {i->id, rate, o->id});
      conn.execute("UPDATE account_tx SET link=?, rate=? WHERE id=?", {o->id, rate, i->id});
      break;
    }
  }
  std::vector<int64_t> lone;
  for (const auto& l : legs)
    if (!used.count(l.id)) lone.push_back(l.id);
  for (size_t from = 0; from < lone.size(); from += per) {
    size_t n = std::min(per, lone.size() - from);
    db::Params p(lone.begin() + static_cast<long>(from), lone.begin() + static_cast<long>(from + n));
    conn.execute("UPDATE account_tx SET kind=NULL WHERE id IN (" + placeholders(n) + ")", p);
  }
  return static_cast<int>(used.size() / 2);
}

json commit(db::Conn& conn, std::string_view raw, std::string_view filename, std::string_view name,
            const Mapping& mapping) {
  std::lock_guard lock(commit_mu);
  ImportAnalysis a = analyse(conn, raw, filename, mapping);
  std::vector<json> entries;
  for (const auto& it : a.items)
    if (it["status"] == "ok") entries.push_back(it["entry"]);
  if (entries.empty()) throw ImportError(i18n::t("Nothing to import: no valid new rows in this file"));
  if (conn.in_transaction()) conn.commit();
  // The copy is made on a thread of its own while the rows are written. It
  // reads the ledger as last committed, so whenever it runs it holds the
  // ledger before this import; nothing is committed until it is made, and a
  // copy that fails rolls the import back.
  std::future<std::optional<std::string>> copying =
      std::async(std::launch::async, [] { return db::backup("pre-import"); });
  std::optional<std::string> backup;

  std::string from = !name.empty() ? std::string(name) : !filename.empty() ? std::string(filename) : "file";
  std::string source = i18n::head("imported (" + from + ")", 60);

  std::stable_sort(entries.begin(), entries.end(), [](const json& x, const json& y) {
    auto out = [](const json& e) {
      if (e.contains("acct")) return e.value("units", 0.0) < 0;
      return e["type"] == "Sell";
    };
    const std::string& dx = x["date"].get_ref<const std::string&>();
    const std::string& dy = y["date"].get_ref<const std::string&>();
    if (dx != dy) return dx < dy;
    return !out(x) && out(y);
  });

  std::function<void(size_t)> hook;
  {
    std::lock_guard hl(hooks_mu);
    hook = before_write;
  }
  std::set<int64_t> touched;
  std::vector<int64_t> legs;
  // An account named on many rows is found (or made) once: within this
  // transaction nothing else adds accounts, so the answer cannot change.
  std::map<std::pair<std::string, std::string>, int64_t> acct_ids;
  std::map<std::string, std::optional<int64_t>> inv_ids;
  {
    // A large file's rows land all over the ledger's indexes; with SQLite's
    // small default page cache most of the transaction's time went on
    // spilling and reading pages back. The connection's own setting returns
    // afterwards.
    struct Cache {
      db::Conn& c;
      json was;
      explicit Cache(db::Conn& c) : c(c), was(c.scalar("PRAGMA cache_size")) { c.scalar("PRAGMA cache_size=-131072"); }
      ~Cache() {
        try {
          if (was.is_number_integer()) c.scalar("PRAGMA cache_size=" + std::to_string(was.get<int64_t>()));
        } catch (const std::exception&) {
          // the larger cache only costs memory until the connection closes
        }
      }
    } cache(conn);
    db::Batch batch(conn);
    try {
      for (size_t n = 0; n < entries.size(); ++n) {
        if (hook) hook(n);
        const json& e = entries[n];
        std::string note = str(e["note"]);
        if (note == "imported") note = source;
        std::string date = e["date"].get<std::string>();
        if (e.contains("acct")) {
          auto [at, fresh] = acct_ids.try_emplace({str(e["account_type"]), str(e["name"])}, 0);
          if (fresh) at->second = (*accounts::account(conn, at->first.first, e["name"], true))["id"].get<int64_t>();
          int64_t id = at->second;
          touched.insert(id);
          conn.execute("INSERT INTO account_tx(account_id,date,amount,price,note,auto,created,kind,gross,withholding) "
                       "VALUES(?,?,?,?,?,0,?,?,?,?)",
                       {id, date, e["units"], opt(e, "price"), note, checks::stamp(), opt(e, "kind"), opt(e, "gross"),
                        opt(e, "withholding")});
          std::string kind = str(opt(e, "kind"));
          if (kind == "transfer" || kind == "exchange") legs.push_back(conn.last_insert_rowid());
          continue;
        }
        std::string type = e["type"].get<std::string>();
        if (type == "Buy" || type == "Sell" || type == "Reward") {
          double q = e["qty"].get<double>();
          auto [it, fresh] = inv_ids.try_emplace(str(opt(e, "inv_account")));
          if (fresh) it->second = invacct::by_name(conn, opt(e, "inv_account"), str(e["market"]));
          const std::optional<int64_t>& inv = it->second;
          double tax = opt(e, "tax").is_number() ? e["tax"].get<double>() : 0.0;
          conn.execute("INSERT INTO trades(market,date,ticker,qty,price,note,date_approx,fee,adjusted_through,income,tax,"
                       "account_id) VALUES(?,?,?,?,?,?,0,?,NULL,?,?,?)",
                       {e["market"], date, e["ticker"], type == "Sell" ? -q : q, e["price"], note, e["fee"],
                        type == "Reward" ? 1 : 0, tax, inv ? json(*inv) : json(nullptr)});
        } else if (type == "Split") {
          conn.execute("INSERT INTO corporate_actions(market,ticker,date,ratio,note) VALUES(?,?,?,?,?)",
                       {e["market"], e["ticker"], date, e["ratio"], note == source ? std::string() : note});
          history::rescale(conn, str(e["market"]), str(e["ticker"]), date, e["ratio"]);
        } else if (type == "Dividend") {
          double g = e["gross"].get<double>(), w = e["withholding"].get<double>();
          conn.execute("INSERT INTO dividends(market,ticker,year,month,pay_date,gross,withholding,amount,source,note) "
                       "VALUES(?,?,?,?,?,?,?,?,'manual',?)",
                       {e["market"], e["ticker"], std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2)), date, g, w,
                        g - w, note});
        } else {
          conn.execute("INSERT INTO fees(date,amount,currency,note,market,ticker) VALUES(?,?,?,?,?,?)",
                       {date, e["amount"], e["currency"], note, opt(e, "market"), opt(e, "ticker")});
        }
      }
      pair_legs(conn, legs);
      for (int64_t id : touched) accounts::sync(conn, id);
    } catch (...) {
      // The copy is finished (kept, or failed) before the failure is answered.
      copying.wait();
      throw;
    }
    backup = copying.get();
    batch.commit();
  }
  json s = summary(a);
  // The import is written; a marker that cannot be set is logged, not answered.
  try {
    write_marker(conn);
  } catch (const std::exception&) {
    if (conn.in_transaction()) conn.rollback();
    errlog::record("import marker");
  }
  return {{"imported", entries.size()},
          {"duplicates", s["duplicates"]},
          {"errors", s["errors"]},
          {"by_type", s["by_type"]},
          {"backup", backup ? json(*backup) : json(nullptr)}};
}

Mapping read_map(const std::optional<std::string>& text) {
  Mapping m;
  if (!text || text->empty()) return m;
  json v;
  try {
    v = json::parse(*text);
  } catch (const json::parse_error&) {
    throw checks::Refusal(i18n::t("The column matching could not be read. Try again."));
  }
  if (!v.is_object()) return m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const json& x = it.value();
    if (x.is_number_integer()) m.entries.emplace_back(it.key(), x);
    else if ((it.key() == "market" || it.key() == "account") && x.is_string()) {
      std::string t(i18n::strip(x.get<std::string>()));
      if (!t.empty()) m.entries.emplace_back(it.key(), i18n::head(t, 60));
    }
  }
  return m;
}

namespace detail {
void set_before_write(std::function<void(size_t)> f) {
  std::lock_guard lock(hooks_mu);
  before_write = std::move(f);
}
void set_marker_hook(std::function<void()> f) {
  std::lock_guard lock(hooks_mu);
  marker_hook = std::move(f);
}
void set_slice(size_t n) {
  std::lock_guard lock(hooks_mu);
  slice = n ? n : 999;
}
}  // namespace detail

}  // namespace txio
