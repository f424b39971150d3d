// Cost lots, the cost book and the ledger walk.
#include <algorithm>

#include "valuation/calc.hpp"

namespace calc {

void Lots::buy(double n, std::optional<double> c) {
  qty += n;
  if (c) cost += *c;
  if (fifo) q.push_back({n, c});
}

std::pair<double, double> Lots::take(double want) {
  double amount = std::min(want, qty);
  if (amount <= 0) return {0.0, 0.0};
  if (!fifo) {
    double c = qty > checks::DUST ? cost * amount / qty : 0.0;
    cost -= c;
    qty -= amount;
    if (qty < checks::DUST) qty = cost = 0.0;
    return {c, 0.0};
  }
  double took = 0.0, unknown = 0.0, left = amount;
  while (left > checks::DUST && !q.empty()) {
    Lot& lot = q.front();
    double n = std::min(lot.units, left);
    if (lot.cost) {
      double c = *lot.cost * n / lot.units;
      took += c;
      *lot.cost -= c;
    } else {
      unknown += n;
    }
    lot.units -= n;
    left -= n;
    if (lot.units <= checks::DUST) q.pop_front();
  }
  // The whole amount leaves the count even when dust-sized lots are gone.
  qty -= amount;
  cost -= took;
  if (qty < checks::DUST) {
    qty = cost = 0.0;
    q.clear();
  }
  return {took, unknown};
}

Lots& Book::lots(Acct acct) {
  if (pooled_) acct = std::nullopt;
  for (auto& [k, l] : by_)
    if (k == acct) return l;
  by_.emplace_back(acct, Lots(method_));
  return by_.back().second;
}

double Book::qty() const {
  double s = 0.0;
  for (const auto& [k, l] : by_) s += l.qty;
  return s;
}

double Book::cost() const {
  double s = 0.0;
  for (const auto& [k, l] : by_) s += l.cost;
  return s;
}

std::string cost_method(db::Conn& conn) {
  auto v = db::get_setting(conn, "cost_method");
  std::string text = v && !v->empty() ? *v : "\"avg\"";
  json j = json::parse(text, nullptr, false);
  if (j.is_string()) {
    std::string m = j.get<std::string>();
    for (auto k : METHODS)
      if (m == k) return m;
  }
  return "avg";
}

namespace {

double num_or(const json& t, const char* k, double d) {
  auto it = t.find(k);
  return it != t.end() && it->is_number() ? it->get<double>() : d;
}

Book::Acct acct_of(const json& t) {
  auto it = t.find("account_id");
  if (it == t.end() || !it->is_number()) return std::nullopt;
  return it->get<int64_t>();
}

// A key set in place when the entry has it, else appended.
void put(json& step, const char* k, json v) { step[k] = std::move(v); }

}  // namespace

Walk walk(const std::vector<json>& trades, std::string_view method, bool pooled) {
  Walk w;
  Book book(method, pooled);
  w.steps.reserve(trades.size());
  for (const json& t : trades) {
    // A missing or non-number qty, price or fee fails here, as it should.
    double q = t.at("qty").get<double>(), p = t.at("price").get<double>(), fee = t.at("fee").get<double>();
    Book::Acct a = acct_of(t);
    json rz = nullptr;
    std::optional<double> over;
    if (q > 0) {
      book.buy(q, q * p + fee, a);
    } else {
      double sold = -q;
      double n = std::min(sold, book.held(a));
      if (sold - n > checks::DUST) over = sold - n;
      double took = book.take(n, a).first;
      double tax = num_or(t, "tax", 0.0);
      double r = n * p - fee - tax - took;
      w.realized += r;
      rz = r;
    }
    double bq = book.qty(), bc = book.cost();
    json step = t;
    put(step, "qty_after", bq);
    put(step, "avg_after", bq > checks::DUST ? json(bc / bq) : json(nullptr));
    put(step, "realized", rz);
    if (over)
      put(step, "over", *over);
    else
      step.erase("over");
    w.steps.push_back(std::move(step));
  }
  w.qty = book.qty();
  w.cost = book.cost();
  return w;
}

}  // namespace calc
