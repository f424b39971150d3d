#include "desktop.hpp"

#include <iostream>

#include "db.hpp"
#include "i18n.hpp"

namespace desktop {

void run(int port) {
  // Until the window and server exist, prepare the database and say where it is.
  db::Conn conn = db::connect();
  conn.close();
  std::cout << i18n::t("Vorn keeps its data in {folder} (first port {port}).",
                       {{"folder", db::DATA.string()}, {"port", port}})
            << std::endl;
}

}  // namespace desktop
