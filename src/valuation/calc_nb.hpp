// Neighbour pieces the valuation core reads (see calc_neighbours.cpp).
#pragma once

#include <map>
#include <string>

#include "valuation/calc.hpp"

namespace calc::nb {

// One status record per private pension account, in order of id.
json pension_plans(db::Conn& conn);
double pension_value(const json& plans);
// A plan's value by exposure class, from its status record as
// pension_plans() gives it: each fund under the class the person set for
// its code (market PF), else its holdings report's; the part without a
// class under "null".
json pension_split(db::Conn& conn, const json& status);
// A set-up US plan's value in lira spread over the classes of its funds by
// their value today (a fund without a code as mixed, one not classified
// under "null"); null for a plan not set up or without funds valued.
json us_plan_split(db::Conn& conn, int64_t account_id, double value_try);
// Whether real estate counts in net worth (setting realestate_nw).
bool realestate_counted(db::Conn& conn);
// Account id -> its row of properties.
std::map<int64_t, json> realestate_details(db::Conn& conn);
// The person's own exposure choices by (market, ticker).
using ExposureMap = std::map<std::pair<std::string, std::string>, std::string, std::less<>>;
ExposureMap exposures(db::Conn& conn);
// The exposure group of a holding; null while unclassified.
json exposure_of(const ExposureMap& own, std::string_view market, std::string_view ticker, const EtfSet& etf);
// The exposure class of an account kind; null for a kind without one.
json of_balance(std::string_view kind);
// A time or demand deposit kind of any currency.
bool is_deposit(std::string_view kind);
// Whether a balance row of kind `balance_bucket` counting in `bucket` is
// cash at a broker.
bool broker_cash(std::string_view balance_bucket, std::string_view bucket);
// The asset group a balances row counts in; empty when it cannot be linked.
std::string row_group(const db::Row& r);

}  // namespace calc::nb
