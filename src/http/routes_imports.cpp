// Transaction import routes: the template, the preview and the commit.
#include "exports/exporter.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "imports/txio.hpp"
#include "ledger/invacct.hpp"
#include "money/taxhome.hpp"
#include <set>

#include "text/i18n.hpp"

namespace server {

namespace {

// Every investment account's shown name, once each, sorted.
json account_names(db::Conn& c) {
  std::set<std::string> names;
  for (const auto& [id, name] : invacct::names(c)) names.insert(name);
  return json(std::vector<std::string>(names.begin(), names.end()));
}

Result tx_template(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (qs.first("format").value_or("csv") == "xlsx")
    return Raw{exporter::template_xlsx(), XLSX, "vorn-transactions-template.xlsx"};
  return Raw{txio::template_csv(exporter::comma_csv(c), taxhome::get(c), i18n::current()), "text/csv",
             "vorn-transactions-template.csv"};
}
VORN_HANDLER(tx_template);

Result tx_preview(db::Conn& c, const std::string& body, const Query& qs, const Match&) {
  std::string name = qs.first("name").value_or("");
  txio::Mapping map = txio::read_map(qs.first("map"));
  try {
    txio::ImportAnalysis a = txio::analyse(c, body, name, map);
    json out = txio::summary(a);
    out["new_accounts"] = txio::new_accounts(c, a);
    out["accounts"] = account_names(c);
    return out;
  } catch (const txio::NeedsColumns& e) {
    json cols = json::array();
    for (const auto& col : e.columns) cols.push_back(txio::to_json(col));
    return json{{"needs_columns", true}, {"message", e.what()}, {"file_columns", cols}, {"accounts", account_names(c)}};
  }
}
VORN_HANDLER(tx_preview);

Result tx_commit(db::Conn& c, const std::string& body, const Query& qs, const Match&) {
  std::string name = qs.first("name").value_or("");
  return txio::commit(c, body, name, name, txio::read_map(qs.first("map")));
}
VORN_HANDLER(tx_commit);

}  // namespace

}  // namespace server
