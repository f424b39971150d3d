// Backup, export and restore routes: the local backups, the three downloads
// and the restore of a whole-database file.
#include "exports/exporter.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

using ExportFn = std::string (*)(db::Conn&);
struct Export {
  const char* name;
  ExportFn csv;
  ExportFn workbook;
};

std::string transactions_csv(db::Conn& c) { return exporter::transactions_csv(c); }
std::string transactions_xlsx(db::Conn& c) { return exporter::transactions_xlsx(c); }

Result backup_rows(db::Conn&, const std::string&, const Query&, const Match&) { return db::backup_rows(); }
VORN_HANDLER(backup_rows);

Result del_backup(db::Conn&, const std::string&, const Query&, const Match& m) {
  return db::delete_backup(m.group(1));
}
VORN_HANDLER(del_backup);

Result make_backup(db::Conn&, const std::string&, const Query&, const Match&) {
  std::optional<std::string> f = db::backup("manual");
  return json{{"file", f ? json(*f) : json(nullptr)}};
}
VORN_HANDLER(make_backup);

Result export_table(db::Conn& c, const std::string&, const Query& qs, const Match& m) {
  static const Export EXPORTS[] = {{"transactions", transactions_csv, transactions_xlsx},
                                   {"holdings", exporter::holdings_csv, exporter::holdings_xlsx}};
  const std::string& what = m.group(1);
  bool book = qs.first("format") == "xlsx";
  for (const Export& e : EXPORTS)
    if (what == e.name) {
      std::string name = "vorn-" + what + "-" + exporter::stamp();
      if (book) return Raw{e.workbook(c), XLSX, name + ".xlsx"};
      return Raw{e.csv(c), "text/csv", name + ".csv"};
    }
  throw std::logic_error("no export " + what);
}
VORN_HANDLER(export_table);

Result export_all(db::Conn&, const std::string&, const Query&, const Match&) {
  return Raw{exporter::database_bytes(), "application/octet-stream", "vorn-export-" + exporter::stamp() + ".db"};
}
VORN_HANDLER(export_all);

Result import_all(db::Conn& c, const std::string& body, const Query&, const Match&) {
  c.close();  // the restore replaces the file under every connection
  return exporter::restore_bytes(body);
}
VORN_HANDLER(import_all);

Result restore_backup(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  const json& f = b.at("file");
  std::string name = f.is_string() ? f.get<std::string>() : db::json_text(f);
  c.close();
  return exporter::restore_backup(name);
}
VORN_HANDLER(restore_backup);

}  // namespace

}  // namespace server
