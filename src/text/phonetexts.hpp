// Words that only the phone apps show. They live here so that they stay keys
// of every language catalog (the phones read the same catalogs); the desktop
// never shows them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phonetexts {

// English keys, each marked for translation; translated where they are shown.
extern const std::vector<const char*> TEXTS;
extern const std::vector<const char*> FIRST_RUN;
extern const std::vector<const char*> WELCOME_BACK;
extern const std::vector<const char*> ADD;
extern const std::vector<const char*> EXPLAIN;

// The phone's plural texts for the count `n`, in the calling thread's language.
std::string kinds(int n);
std::string waiting(int n);
std::string unsynced(int n);
// `date` goes into the text unchanged.
std::string ledger_since(int n, std::string_view date);
// Keeps its leading ", " so that it can follow a date directly.
std::string days_left(int n);
std::string prices_old(int n);
std::string import_undone(int n);
// `title` (the first item's title) goes into the text unchanged.
std::string attention(int n, std::string_view title);

namespace detail {
// Every table of the module, public and private, by name.
std::vector<std::pair<const char*, const std::vector<const char*>*>> tables();
}  // namespace detail

}  // namespace phonetexts
