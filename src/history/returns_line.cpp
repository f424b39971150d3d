// The opening values summed along the net-worth line.
#include "history/returns.hpp"

namespace returns {

void add_openings(json& points, const std::vector<DayNet>& openings) {
  size_t i = 0;
  double t = 0.0, u = 0.0;
  for (auto& p : points) {
    std::string day = p["date"].get<std::string>();
    for (; i < openings.size() && openings[i].day <= day; ++i) {
      t += openings[i].t;
      u += openings[i].u;
    }
    p["op_try"] = t;
    p["op_usd"] = u;
  }
}

}  // namespace returns
