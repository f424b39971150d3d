// Numbers and days written in the person's number format, kept per thread.
#pragma once

#include <string>
#include <string_view>

namespace numfmt {

// Sets the calling thread's format: English for exactly "en", else Turkish.
void use(std::string_view fmt);
// True when the calling thread writes numbers the Turkish way (1.234,56),
// also when no format was set on the thread.
bool turkish();
// A quantity: thousands separators, at most 6 decimals, trailing zeros dropped.
std::string q(double x);
// A day "YYYY-MM-DD" written for a sentence: "20 Jul 2026".
std::string day(std::string_view iso);

}  // namespace numfmt
