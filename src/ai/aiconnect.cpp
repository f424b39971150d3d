#include "ai/aiconnect.hpp"

#include "text/i18n.hpp"

namespace aiconnect {

// The connector's keys, switch and tools come with its own module; until
// then no application is connected and the connector counts as off.

json check(std::string_view) {
  throw Refused(i18n::t("This AI app isn't connected to Vorn. Connect it again in Vorn: Settings → Data → "
                        "Use Vorn with your AI."),
                "no_key", 401);
}

std::optional<std::vector<std::string>> proofs(std::string_view, int) { return std::nullopt; }

json answer(db::Conn&, const json&, std::string_view, const std::map<std::string, std::string>&) {
  throw Refused(i18n::t("Vorn doesn't know this question."), "unknown_tool", 404);
}

}  // namespace aiconnect
