#include "money/staking.hpp"

namespace staking {

json listing(db::Conn& conn) {
  json out = json::array();
  conn.each("SELECT ticker,enabled,since,apy,last_ack FROM staking WHERE enabled=1", {},
            [&](const db::Row& r) { out.push_back(r.object()); });
  return out;
}

json summary(db::Conn& conn, std::string_view ticker) {
  json rewards = json::array();
  double qty = 0.0, value = 0.0;
  // A reward is a crypto entry marked as income.
  // Tickers are stored in upper case; the coin is matched whatever its case.
  conn.each("SELECT date,qty,price FROM trades WHERE market='CR' AND upper(ticker)=upper(?) AND income=1 "
            "ORDER BY date DESC",
            {std::string(ticker)}, [&](const db::Row& r) {
              qty += r.num("qty");
              value += r.num("qty") * r.num("price");
              rewards.push_back(r.object());
            });
  auto row = conn.one("SELECT enabled, apy, since FROM staking WHERE upper(ticker)=upper(?)", {std::string(ticker)});
  json out = json::object();
  out["enabled"] = row.has_value() && row->integer("enabled") != 0;
  out["apy"] = row ? (*row)["apy"] : json(nullptr);
  out["since"] = row ? (*row)["since"] : json(nullptr);
  const json last = rewards.empty() ? json(nullptr) : rewards[0]["date"];
  out["rewards"] = std::move(rewards);
  out["received_qty"] = qty;
  out["received_value"] = value;
  out["last"] = last;
  return out;
}

}  // namespace staking
