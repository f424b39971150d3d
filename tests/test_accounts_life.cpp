// The life of an account: opening it in one step, US plan kinds, renaming,
// deleting and typed balances.
#include <fstream>

#include "test_accounts_fixture.hpp"
#include "plans/retire.hpp"

namespace accounts_test {
namespace {

class LifeTest : public AccountsTest {
 protected:
  ~LifeTest() override { accounts::detail::set_rules_root(std::nullopt); }
  int64_t count(const char* sql, const db::Params& p = {}) { return conn.scalar(sql, p).get<int64_t>(); }
  // Every row of the tables an opening writes, to compare before and after.
  std::string everything() {
    std::string out;
    for (const char* t : {"balances", "account_tx", "ret_plans", "bank_kind", "deposit_terms", "us_contrib"})
      for (const auto& r : conn.all(std::string("SELECT * FROM ") + t)) out += std::string(t) + r.object().dump() + "\n";
    return out;
  }
  json opened(json b) {
    if (!b.contains("name")) b["name"] = "Acct";
    return accounts::open_account(conn, b);
  }
};

// ---- Opening ------------------------------------------------------------------------

TEST_F(LifeTest, NamesAreTidiedAndClashWithinOneKind) {
  EXPECT_EQ(opened({{"currency", "try"}, {"name", "  My   Bank  "}})["name"], "My Bank");
  EXPECT_EQ(opened({{"currency", "TRY"}, {"name", std::string(70, 'x')}})["name"], std::string(60, 'x'));
  opened({{"currency", "TRY"}, {"name", "Garanti"}});
  EXPECT_EQ(refusal([&] { opened({{"currency", "TRY"}, {"name", "garanti"}}); }),
            "You already have an account called garanti. Choose another name.");
  EXPECT_EQ(opened({{"currency", "USD"}, {"name", "Garanti"}})["account_type"], "USD_DEMAND");
  json r = opened({{"currency", "TRY"}, {"name", "Old"}});
  accounts::rename(conn, r["account_id"].get<int64_t>(), "New");
  EXPECT_EQ(refusal([&] { opened({{"currency", "TRY"}, {"name", "Old"}}); }),
            "You already have an account called Old. Choose another name.");
}

TEST_F(LifeTest, RefusalsBeforeAnythingIsWritten) {
  open("EUR_DEMAND", "Euro", 100);
  open("BES", "Pension", 100);
  int64_t small = open("USD_DEMAND", "Small", 99);
  const std::string before = everything();
  struct Case {
    json b;
    std::string want;
  } cases[] = {
      {{{"currency", "TRY"}, {"name", "   "}}, "Give the account a name, such as your bank's (Ziraat, Enpara…)"},
      {{{"kind", "BES"}, {"name", ""}}, "Give the plan a name, such as your provider's (Anadolu Hayat, Allianz…)"},
      {{{"currency", "XXX"}, {"name", "A"}}, "Choose the currency of the account"},
      {{{"kind", "US_RET"}, {"plan", "529"}, {"name", "A"}}, "Choose the kind of plan: 401(k), IRA, Roth IRA…"},
      {{{"currency", "TRY"}, {"name", "A"}, {"amount", -5}}, "The amount cannot be below zero"},
      {{{"currency", "TRY"}, {"name", "A"}, {"amount", 5}, {"date", "2025-04-01"}}, "Date is in the future"},
      {{{"currency", "USD"}, {"name", "A"}, {"amount", 5}, {"source", "moved"}, {"from", "abc"}},
       "Choose the account the money came from"},
      {{{"currency", "USD"}, {"name", "A"}, {"amount", 5}, {"source", "moved"}, {"from", 999}},
       "Choose the account the money came from"},
      {{{"currency", "TRY"}, {"name", "A"}, {"amount", 5}, {"source", "moved"}, {"from", 2}},
       "Money can't be moved out of Pension here"},
      {{{"currency", "USD"}, {"name", "A"}, {"amount", 5}, {"source", "moved"}, {"from", 1}},
       "Euro is in EUR: choose an account in the same currency, or New money"},
      {{{"currency", "USD"}, {"name", "A"}, {"amount", 100}, {"source", "moved"}, {"from", small}},
       "Small holds 99,00: it can't give 100,00"},
      {{{"kind", "BES"}, {"name", "A"}, {"interest", {{"rate", 0.4}}}},
       "A retirement account earns through its funds, not interest"},
      {{{"currency", "TRY"}, {"name", "A"}, {"interest", {{"rate", 0.4}}}}, "Enter the maturity date"},
      {{{"currency", "TRY"}, {"name", "A"}, {"interest", {{"rate", 0.4}, {"maturity", "2024-01-01"}}}},
       "The maturity date must be after the day the period started (20 Mar 2025)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { accounts::open_account(conn, c.b); }), c.want) << c.b.dump();
  EXPECT_EQ(everything(), before);
}

TEST_F(LifeTest, AmountsAndSources) {
  struct Case {
    json amount;
    json source;
    int64_t entries;
    double booked;
    json kind;
    std::string note;
  } cases[] = {
      {nullptr, "opening", 0, 0, nullptr, ""},       {"", "new", 0, 0, nullptr, ""},
      {0, "moved", 0, 0, nullptr, ""},               {"1.234,5", "transfer", 1, 1234.5, "opening", "Opening balance"},
      {"1,234.5", "new", 1, 1234.5, nullptr, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    json r = opened({{"currency", "TRY"}, {"name", "A" + std::to_string(n++)}, {"amount", c.amount}, {"source", c.source},
                     {"bank_kind", "savings"}});
    int64_t id = r["account_id"].get<int64_t>();
    ASSERT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE account_id=?", {id}), c.entries);
    if (c.entries) {
      auto e = conn.one("SELECT * FROM account_tx WHERE account_id=?", {id});
      EXPECT_DOUBLE_EQ((*e)["amount"].get<double>(), c.booked);
      EXPECT_EQ((*e)["kind"], c.kind);
      EXPECT_EQ(e->str("note"), c.note);
      EXPECT_DOUBLE_EQ(balance(id), c.booked);
    }
  }
}

TEST_F(LifeTest, BankKindApyAndInterestTerms) {
  json r = opened({{"currency", "TRY"}, {"bank_kind", "Savings"}, {"apy", "3,8"},
                   {"interest", {{"rate", 0.45}, {"maturity", "2025-06-20"}, {"withholding", 0.15}}}});
  int64_t id = r["account_id"].get<int64_t>();
  auto bk = conn.one("SELECT kind, apy FROM bank_kind WHERE account_id=?", {id});
  EXPECT_EQ(bk->str("kind"), "savings");
  EXPECT_DOUBLE_EQ((*bk)["apy"].get<double>(), 0.038);
  auto t = conn.one("SELECT * FROM deposit_terms WHERE account_id=?", {id});
  EXPECT_EQ(t->str("start"), "2025-03-20");
  EXPECT_EQ(t->str("maturity"), "2025-06-20");
  EXPECT_DOUBLE_EQ((*t)["withholding"].get<double>(), 0.15);
  json other = opened({{"currency", "TRY"}, {"name", "B"}, {"bank_kind", "brokerage"}, {"apy", 3}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM bank_kind WHERE account_id=?", {other["account_id"]}), 0);
}

TEST_F(LifeTest, FailuresMidwayLeaveNothingBehind) {
  int64_t src = open("USD_DEMAND", "Source", 100);  // funded on 2025-01-01
  const std::string before = everything();
  // An APY that is no number.
  EXPECT_NE(refusal([&] { opened({{"currency", "TRY"}, {"bank_kind", "cd"}, {"apy", "lots"}}); }), "");
  // Moved money dated before the source held it: refused by the move's own check.
  EXPECT_NE(refusal([&] {
              opened({{"currency", "USD"}, {"amount", 50}, {"source", "moved"}, {"from", src}, {"date", "2024-12-01"}});
            }).find("would go below zero"),
            std::string::npos);
  EXPECT_EQ(everything(), before);
  // A US plan whose contribution record cannot be written.
  conn.execute("DROP TABLE us_contrib");
  conn.commit();
  EXPECT_THROW(opened({{"kind", "US_RET"}, {"plan", "ROTHIRA"}, {"amount", 10}, {"source", "new"}}), std::exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE bucket='US_RET'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ret_plans"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(LifeTest, MovedMoneyIsATransferFromTheSource) {
  int64_t src = open("USD_DEMAND", "Source", 100);
  json r = opened({{"currency", "USD"}, {"amount", 60}, {"source", "moved"}, {"from", std::to_string(src)}});
  EXPECT_DOUBLE_EQ(balance(src), 40);
  EXPECT_DOUBLE_EQ(balance(r["account_id"]), 60);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE kind='transfer' AND link IS NOT NULL"), 2);
}

TEST_F(LifeTest, UsPlanNamesAndRecords) {
  json f = opened({{"kind", "US_RET"}, {"plan", "401k"}, {"name", "Fidelity"}, {"employer", "  Acme   Inc "}});
  EXPECT_EQ(accounts::us_plans(conn)[f["account_id"].get<int64_t>()],
            (json{{"plan", "401K"}, {"label", "401(k)"}, {"tax", "pre"}, {"employer", "Acme Inc"}}));
  EXPECT_EQ(refusal([&] { opened({{"kind", "US_RET"}, {"plan", "401k"}, {"name", "fidelity"}}); }),
            "You already have a fidelity 401(k). Give this one another name, such as fidelity 2.");
  EXPECT_EQ(opened({{"kind", "US_RET"}, {"plan", "IRA"}, {"name", "Fidelity"}})["name"], "Fidelity · Traditional IRA");
  EXPECT_EQ(opened({{"kind", "US_RET"}, {"plan", "401K"}, {"name", "Fidelity 401(k)"}})["name"], "Fidelity 401(k)");
  EXPECT_EQ(refusal([&] { opened({{"kind", "US_RET"}, {"plan", "401K"}, {"name", "Fidelity 401(k)"}}); }),
            "You already have a Fidelity 401(k). Give this one another name, such as Fidelity 401(k) 2.");
}

TEST_F(LifeTest, UsPlanWhoseAppendedNameExistsIsRefused) {
  // "Vanguard · Roth IRA" exists with no plan record of its own.
  int64_t existing = open("US_RET", "Vanguard · Roth IRA", 10);
  accounts::open_account(conn, {{"kind", "US_RET"}, {"plan", "401K"}, {"name", "Vanguard"}});
  const std::string before = everything();
  EXPECT_EQ(refusal([&] {
              accounts::open_account(conn, {{"kind", "US_RET"}, {"plan", "ROTHIRA"}, {"name", "Vanguard"}, {"amount", 5}});
            }),
            "You already have an account called Vanguard · Roth IRA. Choose another name.");
  EXPECT_EQ(everything(), before);
  EXPECT_DOUBLE_EQ(balance(existing), 10);
}

TEST_F(LifeTest, UsPlanWithNewMoneyRecordsTheContribution) {
  json r = opened({{"kind", "US_RET"}, {"plan", "ROTHIRA"}, {"amount", 100}, {"source", "new"}, {"date", "2025-03-01"},
                   {"us_year", "2024"}});
  auto c = conn.one("SELECT who, tax, tax_year FROM us_contrib");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->str("who"), "you");
  EXPECT_EQ(c->str("tax"), "roth");
  EXPECT_EQ((*c)["tax_year"], 2024);
  (void)r;
}

TEST_F(LifeTest, PensionHolderAndEnrolment) {
  json r = opened({{"kind", "BES"}, {"holder", "  Ayşe   Yılmaz "}, {"oks", true}});
  auto rec = retire::get(conn, r["account_id"].get<int64_t>());
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["holder"], "Ayşe Yılmaz");
  EXPECT_EQ((*rec)["kind"], "OKS");
  EXPECT_EQ(r["account_type"], "BES");
}

TEST_F(LifeTest, OtherCountryPlanTakesItsPackAndCurrency) {
  testutil::TempDir rules;
  std::filesystem::create_directories(rules.path() / "OTHER");
  std::filesystem::create_directories(rules.path() / "_draft");
  std::ofstream(rules.path() / "OTHER" / "retirement.json") << R"({"kinds": {"PENSION": {}, "ANNUITY": {}}})";
  std::ofstream(rules.path() / "_draft" / "retirement.json") << R"({"kinds": {"X": {}}})";
  std::ofstream(rules.path() / "secret.json") << R"({"kinds": {"X": {}}})";
  accounts::detail::set_rules_root(rules.path());
  EXPECT_EQ(accounts::rule_countries(), std::vector<std::string>{"OTHER"});

  json r = opened({{"kind", "RET"}, {"currency", "gbp"}, {"holder", " Sam "}});
  auto rec = retire::get(conn, r["account_id"].get<int64_t>());
  EXPECT_EQ((*rec)["country"], "OTHER");
  EXPECT_EQ((*rec)["kind"], "PENSION");
  EXPECT_EQ((*rec)["holder"], "Sam");
  EXPECT_EQ(conn.scalar("SELECT currency FROM balances WHERE id=?", {r["account_id"]}), "GBP");

  for (const char* cc : {"US", "_draft", "../OTHER", "OTHER/..", "..", "secret"})
    EXPECT_EQ(refusal([&] { opened({{"kind", "RET"}, {"currency", "GBP"}, {"country", cc}, {"name", "X"}}); }),
              "Choose the country of the plan")
        << cc;
  EXPECT_EQ(refusal([&] { opened({{"kind", "RET"}, {"currency", "GBP"}, {"plan", "X"}, {"name", "Y"}}); }),
            "Choose the kind of plan");
}

// ---- US plan kinds ----------------------------------------------------------------------

TEST_F(LifeTest, ChangingAUsPlanKind) {
  json r = opened({{"kind", "US_RET"}, {"plan", "401K"}, {"employer", "Acme"}});
  int64_t id = r["account_id"].get<int64_t>();
  json rec = *retire::get(conn, id);
  json data = rec["data"];
  data["match"] = "50%";
  retire::put(conn, id, "US", "401K", "Spouse", data);
  conn.commit();
  struct Case {
    json b;
    json employer;
  } cases[] = {
      {{{"plan", "roth401k"}, {"employer", "Big   Co"}}, "Big Co"},
      {{{"plan", "401K"}}, nullptr},
      {{{"plan", "SEP"}, {"employer", "Ignored"}}, nullptr},
      {{{"plan", "HSA"}, {"employer", std::string(70, 'e')}}, std::string(60, 'e')},
      {{{"plan", "HSA"}, {"employer", "   "}}, nullptr},
  };
  for (const auto& c : cases) {
    json a = accounts::set_us_plan(conn, id, c.b);
    EXPECT_EQ(a["employer"], c.employer) << c.b.dump();
    rec = *retire::get(conn, id);
    EXPECT_EQ(rec["holder"], "Spouse");
    EXPECT_EQ(rec["data"]["match"], "50%");
  }
  EXPECT_EQ(refusal([&] { accounts::set_us_plan(conn, id, {{"plan", " IRA"}}); }), "Choose the kind of plan");
  int64_t cash = open("USD_DEMAND", "Cash", 1);
  EXPECT_EQ(refusal([&] { accounts::set_us_plan(conn, cash, {{"plan", "IRA"}}); }), "This is not a US retirement account");
  EXPECT_FALSE(retire::get(conn, cash));
  retire::put(conn, id, "US", "WEIRD", nullptr, json::object());
  conn.commit();
  EXPECT_EQ(accounts::us_plans(conn)[id], (json{{"plan", "WEIRD"}, {"label", "Other plan"}, {"tax", "pre"}, {"employer", nullptr}}));
}

// ---- Renaming ----------------------------------------------------------------------------

TEST_F(LifeTest, RenameKeepsEarlierNamesAndSavedEntries) {
  int64_t id = open("TRY_DEMAND", "Ziraat  Bank", 10);
  open("TRY_DEMAND", "Other", 10);
  open("USD_DEMAND", "Dolar", 10);
  db::set_setting(conn, "entry_templates",
                  json::array({{{"entry", {{"account_type", "TRY_DEMAND"}, {"name", "ZİRAAT  BANK"}}}},
                               {{"entry", {{"type", "Transfer"},
                                           {"from", {{"account_type", "TRY_DEMAND"}, {"name", "ziraat  bank"}}},
                                           {"to", {{"account_type", "TRY_DEMAND"}, {"name", "Other"}}}}}},
                               {{"entry", {{"account_type", "USD_DEMAND"}, {"name", "Ziraat  Bank"}}}}})
                      .dump());
  conn.commit();
  json r = accounts::rename(conn, id, "Ziraat Bank");
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["templates"], 1);  // the first only matches in full Unicode lower case, the USD one is another kind
  json saved = json::parse(*db::get_setting(conn, "entry_templates"));
  EXPECT_EQ(saved[1]["entry"]["from"]["name"], "Ziraat Bank");
  EXPECT_EQ(saved[1]["entry"]["to"]["name"], "Other");
  EXPECT_EQ(saved[2]["entry"]["name"], "Ziraat  Bank");

  EXPECT_EQ(accounts::rename(conn, id, "Ziraat Bank")["changed"], false);
  EXPECT_EQ(refusal([&] { accounts::rename(conn, id, "OTHER"); }), "You already have an account of this kind called OTHER");
  EXPECT_EQ(refusal([&] { accounts::rename(conn, id, " "); }), "Enter a name");
  EXPECT_EQ(refusal([&] { accounts::rename(conn, 999, "x"); }), "This account no longer exists");
  accounts::rename(conn, id, "Dolar");  // another kind's name is free
  accounts::rename(conn, id, "Şeker");
  accounts::rename(conn, id, "Ziraat Bank");
  EXPECT_EQ(conn.scalar("SELECT aka FROM balances WHERE id=?", {id}), R"(["Ziraat  Bank", "Dolar", "Şeker"])");
}

// ---- Deleting -----------------------------------------------------------------------------

TEST_F(LifeTest, DeleteRemovesWhatBelongsAndUnlinksWhatPointsAtIt) {
  int64_t gone = open("TRY_DEMAND", "Gone", 100);
  int64_t stays = open("TRY_DEMAND", "Stays", 100);
  auto [out, in] = transfer(gone, stays, 30);
  conn.execute("INSERT INTO debts(id, name) VALUES(1,'Loan')");
  conn.execute("INSERT INTO debt_payments(debt_id, date, amount, tx_id) VALUES(1,'2025-02-01',5,?)", {out});
  conn.execute("UPDATE debts SET auto_from=?, auto_how='fixed', auto_amount=5 WHERE id=1", {gone});
  conn.execute("INSERT INTO deposit_terms(account_id, rate) VALUES(?, 0.4)", {gone});
  conn.execute("INSERT INTO bank_kind(account_id, kind) VALUES(?, 'cd')", {gone});
  conn.commit();
  accounts::delete_account(conn, gone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances WHERE id=?", {gone}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE account_id=?", {gone}), 0);
  EXPECT_EQ(conn.scalar("SELECT link FROM account_tx WHERE id=?", {in}), nullptr);
  EXPECT_EQ(conn.scalar("SELECT tx_id FROM debt_payments"), nullptr);
  EXPECT_EQ(conn.scalar("SELECT auto_from FROM debts"), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deposit_terms") + count("SELECT COUNT(*) FROM bank_kind"), 0);
  EXPECT_DOUBLE_EQ(balance(stays), 130);
  // The leg left behind is now a plain entry that can be changed on its own.
  EXPECT_EQ(refusal([&] { accounts::update_move(conn, in, {}); }),
            "This leg of a transfer has lost its other half (it was imported); edit it as a deposit or withdrawal");
}

TEST_F(LifeTest, DeletingAPropertyKeepsItsRentAsPlainEntries) {
  int64_t cash = open("TRY_DEMAND", "Cash", 100);
  int64_t home = open("PROPERTY", "Flat", 1000000);
  conn.execute("INSERT INTO account_tx(account_id, date, amount, kind, created) VALUES(?,'2025-02-01',500,'rent','x')",
               {cash});
  int64_t rent_tx = conn.last_insert_rowid();
  conn.execute("INSERT INTO rents(property_id, date, amount, tx_id) VALUES(?,'2025-02-01',500,?)", {home, rent_tx});
  conn.execute("INSERT INTO debts(name, property_id) VALUES('Mortgage', ?)", {home});
  conn.commit();
  accounts::delete_account(conn, home);
  EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {rent_tx}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rents"), 0);
  EXPECT_EQ(conn.scalar("SELECT property_id FROM debts"), nullptr);
}

TEST_F(LifeTest, BrokerCashThatKeepsSaleMoneyIsNotDeleted) {
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TR_CASH','Broker','TRY',0)");
  int64_t id = conn.last_insert_rowid();
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,created) VALUES('TR','2025-01-02','X',-1,100,'2025-01-02T10:00:00')");
  conn.commit();
  EXPECT_NE(refusal([&] { accounts::delete_account(conn, id); }).find("would come back"), std::string::npos);
  db::set_setting(conn, "sale_cash", "\"off\"");
  conn.commit();
  accounts::delete_account(conn, id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM balances"), 0);
}

// ---- Typed balances ------------------------------------------------------------------------

TEST_F(LifeTest, TypedBalancesMergeRunsAndAskAfterSixEdits) {
  int64_t id = open("TRY_DEMAND", "Bank", 100);
  const std::string day = "2025-03-20";
  auto autos = [&] { return count("SELECT COUNT(*) FROM account_tx WHERE account_id=? AND auto=1", {id}); };
  std::vector<std::pair<int64_t, int64_t>> seen;  // (merged, automatic entries left)
  for (int i = 1; i <= 6; ++i) {
    json r = accounts::set_balance(conn, id, 100 + i * 10, false, day);
    EXPECT_EQ(r["edits_today"], i);
    seen.emplace_back(r["merged"].get<int64_t>(), autos());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {0, 2}, {0, 3}, {4, 1}, {0, 2}, {0, 3}}));
  json ask = accounts::set_balance(conn, id, 500, false, day);
  EXPECT_EQ(ask["confirm_needed"], true);
  EXPECT_EQ(ask["edits_today"], 6);
  EXPECT_DOUBLE_EQ(balance(id), 160);
  json ok = accounts::set_balance(conn, id, 500, true, day);
  EXPECT_EQ(ok["edits_today"], 7);
  EXPECT_EQ(ok["direction"], "added");
  EXPECT_DOUBLE_EQ(balance(id), 500);
  EXPECT_EQ(accounts::set_balance(conn, id, 500, false, "2025-03-21")["changed"], false);
  EXPECT_EQ(accounts::set_balance(conn, id, 400, false, "2025-03-21")["edits_today"], 1);
}

TEST_F(LifeTest, TypedBalanceRefusals) {
  int64_t gold = open("GOLD", "Gold", 10, 2000);
  int64_t bank = open("TRY_DEMAND", "Bank", 100);
  EXPECT_EQ(refusal([&] { accounts::set_balance(conn, 999, 1); }), "Account not found");
  EXPECT_NE(refusal([&] { accounts::set_balance(conn, gold, 1); }).find("Metals change"), std::string::npos);
  EXPECT_EQ(refusal([&] { accounts::set_balance(conn, bank, -1); }), "Balance must not be negative");
  EXPECT_NE(refusal([&] { accounts::set_balance(conn, bank, "x"); }), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE auto=1"), 0);
}

TEST_F(LifeTest, TypedDownToZeroKeepsTheAccountWithItsTermsAndLabels) {
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TRY_DEMAND','Bank','TRY',0)");
  int64_t id = conn.last_insert_rowid();
  conn.execute("INSERT INTO labels(id, name) VALUES(1, 'Family')");
  conn.execute("INSERT INTO label_links(label_id, ref) VALUES(1, ?)", {"a:" + std::to_string(id)});
  conn.commit();
  for (int i = 0; i < 3; ++i) accounts::set_balance(conn, id, 100 + i, false, "2025-03-20");
  json r = accounts::set_balance(conn, id, 0, false, "2025-03-20");
  EXPECT_EQ(r["merged"], 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_tx WHERE account_id=?", {id}), 0);
  EXPECT_DOUBLE_EQ(balance(id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM label_links"), 1);

  json t = opened({{"currency", "TRY"}, {"name", "Term"}, {"amount", 10},
                   {"interest", {{"rate", 0.4}, {"maturity", "2025-06-01"}}}});
  int64_t tid = t["account_id"].get<int64_t>();
  accounts::set_balance(conn, tid, 0, false, "2025-03-20");
  EXPECT_DOUBLE_EQ(balance(tid), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deposit_terms WHERE account_id=?", {tid}), 1);
}

}  // namespace
}  // namespace accounts_test
