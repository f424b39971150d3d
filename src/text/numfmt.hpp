// Numbers and days written into sentences in the person's number format,
// kept per thread, and the one rounding rule of the whole program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/checks.hpp"

namespace db {
class Conn;
}

namespace numfmt {

// ---- Rounding -------------------------------------------------------------------

// `x` rounded to `places` decimals (0 or more): the nearest value with that
// many decimals to the exact binary value of `x`, an exact tie going to the
// even digit (2.675 -> 2.67, 0.125 -> 0.12, 0.375 -> 0.38, 2.5 -> 2). The
// sign survives (-0.001 -> -0.0); NaN and infinities come back unchanged.
// The one rounding helper of the program: never round with x*10^n.
double round_half_even(double x, int places);
// `x` written with exactly `places` decimals by the same rule, plain "en"
// shape without groups: "-1234.50", "0.12"; "nan", "inf", "-inf".
std::string fixed(double x, int places);
// The shortest text that reads back as `x`, always with a point in plain
// form ("2.5", "3.0"), in exponent form below 1e-4 and from 1e16 ("1e-05",
// "1e+16"); "nan", "inf", "-inf".
std::string shortest(double x);

// ---- The thread's number format ------------------------------------------------

// Sets the calling thread's format: "en" for exactly "en", "tr" for anything else.
void use(std::string_view fmt);
// use() with the setting number_format read through `conn` (no row: "tr").
// A database error reaches the caller.
void from_conn(db::Conn& conn);
// True when the calling thread writes numbers the Turkish way (1.234,56),
// also when no format was set on the thread.
bool turkish();

// ---- Writers (any thread; each reads only the calling thread's state) -----------

// An amount with group separators and exactly `d` decimals: "12.345,68".
std::string n(double x, int d = 2);
// A quantity: group separators, at most 6 decimals, trailing zeros dropped.
std::string q(double x);
// A plain number as typed: six significant digits, no groups: "1234,57".
std::string g(double x);
// A fraction written as a percent with `d` decimals: 0.125 -> "12,5%";
// negative values carry U+2212, the percent sign placed the language's way.
std::string p(double x, int d = 1);
// A number that already is a percent: 12.5 -> "12,5%".
std::string pn(double v, int d = 1);
// A day "YYYY-MM-DD" (or a longer stamp) as the page writes it: "20 Jul 2026",
// month names from the language in use. Text it cannot read comes back as
// its first ten characters; the empty text gives the empty text.
std::string day(std::string_view iso);
std::string day(checks::Day d);

namespace detail {
// `s` with "," and "." swapped when the thread's format is "tr".
std::string swap(std::string_view s);
// The 12 short month names of the language in use.
std::vector<std::string> months();
// `sign` and the number text `s` with the percent sign placed the language's way.
std::string pc(std::string_view sign, std::string_view s);
}  // namespace detail

}  // namespace numfmt
