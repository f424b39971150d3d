// The route table: every API route in table order with the name of its
// handler, the handlers the program defines, and the lookup.
#include <pcre2.h>

#include <mutex>
#include <set>

#include "http/server.hpp"

namespace server {

namespace {

// Written out whole, in the order the handlers are made. The two literal
// help routes must stay ahead of the help-article route, which matches
// their paths too.
const std::vector<RouteSpec> TABLE = {
    // Local HTTP server core
    {"POST", R"p(/api/download-token)p", "post_download_token"},
    {"GET", R"p(/api/download-token/([\w-]+))p", "get_download_token"},
    // Ledger and accounts API
    {"POST", R"p(/api/funds/move/(\d+)/undo)p", "undo_fund_move"},
    {"GET", R"p(/api/inv-accounts)p", "get_inv_accounts"},
    {"POST", R"p(/api/inv-accounts)p", "post_inv_account"},
    {"GET", R"p(/api/payout-split/(\d+))p", "get_payout_split"},
    {"PUT", R"p(/api/payout-split/(\d+))p", "put_payout_split"},
    {"PUT", R"p(/api/inv-accounts/(\d+))p", "put_inv_account"},
    {"GET", R"p(/api/ledger)p", "get_ledger"},
    {"GET", R"p(/api/ledger/assets)p", "ledger_assets"},
    {"POST", R"p(/api/ledger)p", "post_ledger"},
    {"GET", R"p(/api/entry/search)p", "entry_search"},
    {"GET", R"p(/api/templates)p", "get_templates"},
    {"POST", R"p(/api/templates)p", "post_template"},
    {"DELETE", R"p(/api/templates/(\d+))p", "del_template"},
    {"POST", R"p(/api/templates/(\d+)/used)p", "post_template_used"},
    {"GET", R"p(/api/entry/parse)p", "entry_parse"},
    {"GET", R"p(/api/entry/hint)p", "entry_hint"},
    {"GET", R"p(/api/entry/quote)p", "entry_quote"},
    {"GET", R"p(/api/entry/close)p", "entry_close"},
    {"GET", R"p(/api/symbols/check)p", "get_symbol_check"},
    {"POST", R"p(/api/preview)p", "post_preview"},
    {"PUT", R"p(/api/ledger/(trade|dividend|fee)/(\d+))p", "put_ledger"},
    {"POST", R"p(/api/entry/check)p", "post_entry_check"},
    {"DELETE", R"p(/api/ledger/(trade|dividend|fee)/(\d+))p", "del_ledger"},
    {"POST", R"p(/api/holding/move)p", "holding_move"},
    {"POST", R"p(/api/ledger/bulk)p", "ledger_bulk"},
    {"PUT", R"p(/api/ledger/account/(\d+))p", "put_account_tx"},
    {"DELETE", R"p(/api/ledger/account/(\d+))p", "del_account_tx"},
    {"GET", R"p(/api/deposits)p", "get_deposits"},
    {"PUT", R"p(/api/deposits/(\d+))p", "put_deposit"},
    {"POST", R"p(/api/deposits/(\d+)/confirm)p", "post_deposit_confirm"},
    {"POST", R"p(/api/deposits/(\d+)/later)p", "post_deposit_later"},
    {"GET", R"p(/api/deposit-tax)p", "get_deposit_tax"},
    {"POST", R"p(/api/accounts/open)p", "post_open_account"},
    {"POST", R"p(/api/property)p", "post_property"},
    {"GET", R"p(/api/property)p", "get_properties"},
    {"PUT", R"p(/api/property/(\d+))p", "put_property"},
    {"POST", R"p(/api/property/(\d+)/rent)p", "post_rent"},
    {"PUT", R"p(/api/rent/(\d+))p", "put_rent"},
    {"GET", R"p(/api/property/(\d+)/rent-line)p", "get_rent_line"},
    {"POST", R"p(/api/property/(\d+)/cost)p", "post_property_cost"},
    {"DELETE", R"p(/api/property-cost/(\d+))p", "delete_property_cost"},
    {"DELETE", R"p(/api/rent/(\d+))p", "delete_rent"},
    {"PUT", R"p(/api/debts/(\d+)/property)p", "put_debt_property"},
    {"GET", R"p(/api/accounts)p", "account_options"},
    {"POST", R"p(/api/restore)p", "restore"},
    {"GET", R"p(/api/funds/move)p", "get_fund_move"},
    {"POST", R"p(/api/funds/move)p", "post_fund_move"},
    {"PUT", R"p(/api/funds/([\w.\-]+)/tax)p", "put_fund_tax"},
    {"GET", R"p(/api/bonds)p", "get_bonds"},
    {"POST", R"p(/api/bonds)p", "post_bond"},
    {"GET", R"p(/api/bonds/([\w.\-]+)/prices)p", "get_bond_prices"},
    {"PUT", R"p(/api/bonds/([\w.\-]+)/prices)p", "put_bond_price"},
    {"DELETE", R"p(/api/bonds/([\w.\-]+)/prices/(\d{4}-\d{2}-\d{2}))p", "del_bond_price"},
    {"DELETE", R"p(/api/bonds/([\w.\-]+))p", "del_bond"},
    {"GET", R"p(/api/staking)p", "get_staking"},
    {"PUT", R"p(/api/staking/([\w.\-]+))p", "put_staking"},
    {"POST", R"p(/api/staking/ack)p", "post_staking_ack"},
    {"GET", R"p(/api/drip)p", "get_drip"},
    {"PUT", R"p(/api/drip/(TR|US)/([\w.\-]+))p", "put_drip"},
    {"POST", R"p(/api/drip/resolve)p", "post_drip_resolve"},
    {"POST", R"p(/api/drip/reinvest)p", "post_drip_reinvest"},
    {"POST", R"p(/api/calendar)p", "post_calendar"},
    {"DELETE", R"p(/api/calendar/(\d+))p", "del_calendar"},
    {"POST", R"p(/api/actions/split)p", "record_split"},
    {"DELETE", R"p(/api/actions/(\d+))p", "del_action"},
    {"POST", R"p(/api/quotes/unlock/(\w+)/([\w.\-]+))p", "unlock_quote"},
    {"POST", R"p(/api/sale-cash/answer)p", "post_sale_cash_answer"},
    {"DELETE", R"p(/api/balances/(\d+))p", "del_balance"},
    {"GET", R"p(/api/tx-template)p", "tx_template"},
    {"POST", R"p(/api/tx-import/preview)p", "tx_preview"},
    {"POST", R"p(/api/tx-import/commit)p", "tx_commit"},
    {"GET", R"p(/api/broker-import/brokers)p", "broker_list"},
    {"POST", R"p(/api/broker-import/read)p", "broker_read"},
    {"POST", R"p(/api/photo-import/read)p", "photo_read"},
    {"POST", R"p(/api/broker-cash/preview)p", "broker_preview"},
    {"GET", R"p(/api/cash-pay)p", "get_cash_pay"},
    {"PUT", R"p(/api/cash-pay)p", "put_cash_pay"},
    {"GET", R"p(/api/balances/(\d+)/kept)p", "get_account_kept"},
    {"GET", R"p(/api/balances/(\d+)/group)p", "get_account_group"},
    {"PUT", R"p(/api/balances/(\d+)/group)p", "put_account_group"},
    {"PUT", R"p(/api/broker-cash/settle)p", "broker_settle"},
    {"PUT", R"p(/api/balances/(\d+))p", "put_balance"},
    {"PUT", R"p(/api/balances/(\d+)/name)p", "put_balance_name"},
    {"PUT", R"p(/api/quotes/(\w+)/([\w.\-]+))p", "put_quote"},
    {"GET", R"p(/api/ledger/export)p", "ledger_export"},
    // App services API and guest mode
    {"POST", R"p(/api/refresh)p", "do_refresh"},
    {"GET", R"p(/api/sync)p", "get_sync"},
    {"GET", R"p(/api/status)p", "get_status"},
    {"GET", R"p(/api/guest)p", "get_guest"},
    {"POST", R"p(/api/guest/start)p", "post_guest_start"},
    {"POST", R"p(/api/guest/card)p", "post_guest_card"},
    {"GET", R"p(/api/dividends/us-wh-past)p", "get_us_wh_past"},
    {"POST", R"p(/api/dividends/us-wh-past)p", "post_us_wh_past"},
    {"GET", R"p(/api/settings)p", "all_settings"},
    {"PUT", R"p(/api/page-memory)p", "put_page_memory"},
    {"GET", R"p(/api/tax-home)p", "get_tax_home"},
    {"PUT", R"p(/api/tax-home)p", "put_tax_home"},
    {"GET", R"p(/api/ccy-pair)p", "get_ccy_pair"},
    {"PUT", R"p(/api/ccy-pair)p", "put_ccy_pair"},
    {"PUT", R"p(/api/settings/(\w+))p", "put_setting"},
    {"GET", R"p(/api/help)p", "get_help"},
    {"GET", R"p(/api/help/search)p", "get_help_search"},
    {"GET", R"p(/api/help/seen)p", "get_help_seen"},
    {"PUT", R"p(/api/help/seen)p", "put_help_seen"},
    {"GET", R"p(/api/help/([a-z0-9-]{1,60}))p", "get_help_article"},
    {"GET", R"p(/api/update)p", "get_update"},
    {"POST", R"p(/api/update/check)p", "update_check"},
    {"POST", R"p(/api/update/download)p", "update_download"},
    {"POST", R"p(/api/update/restart)p", "update_restart"},
    {"PUT", R"p(/api/update)p", "put_update"},
    {"GET", R"p(/api/about)p", "about"},
    {"POST", R"p(/api/about/open)p", "about_open"},
    {"GET", R"p(/api/ai-connector)p", "get_ai_connector"},
    {"POST", R"p(/api/ai-connector/on)p", "post_ai_connector_on"},
    {"POST", R"p(/api/ai-connector/connect)p", "post_ai_connector_connect"},
    {"POST", R"p(/api/ai-connector/disconnect)p", "post_ai_connector_disconnect"},
    {"GET", R"p(/api/ai-copy)p", "get_ai_copy"},
    {"GET", R"p(/api/price-history)p", "price_history_status"},
    {"POST", R"p(/api/price-history/refresh)p", "price_history_refresh"},
    {"GET", R"p(/api/feedback)p", "get_feedback"},
    {"GET", R"p(/api/data-problems)p", "get_data_problems"},
    {"POST", R"p(/api/data-problems/report)p", "report_data_problems"},
    {"POST", R"p(/api/feedback)p", "post_feedback"},
    {"POST", R"p(/api/sample/start)p", "post_sample_start"},
    {"POST", R"p(/api/sample/stop)p", "post_sample_stop"},
    {"POST", R"p(/api/state/setup-dismiss)p", "post_setup_dismiss"},
    {"GET", R"p(/api/state)p", "get_state"},
    {"POST", R"p(/api/erase)p", "erase"},
    {"GET", R"p(/api/backups/list)p", "backup_rows"},
    {"DELETE", R"p(/api/backups/([\w.\-]+))p", "del_backup"},
    {"POST", R"p(/api/backup)p", "make_backup"},
    {"GET", R"p(/api/export/(transactions|holdings))p", "export_table"},
    {"GET", R"p(/api/export/all)p", "export_all"},
    {"POST", R"p(/api/import/all)p", "import_all"},
    {"POST", R"p(/api/backups/restore)p", "restore_backup"},
    {"GET", R"p(/api/cloud-backup)p", "cloud_backup_state"},
    {"POST", R"p(/api/cloud-backup/sign-in)p", "cloud_sign_in"},
    {"POST", R"p(/api/cloud-backup/verify)p", "cloud_verify"},
    {"POST", R"p(/api/cloud-backup/reset/start)p", "cloud_reset_start"},
    {"POST", R"p(/api/cloud-backup/reset)p", "cloud_reset"},
    {"POST", R"p(/api/cloud-backup/poll)p", "cloud_poll"},
    {"GET", R"p(/api/cloud-backup/providers)p", "cloud_providers"},
    {"POST", R"p(/api/cloud-backup/provider/start)p", "cloud_provider_start"},
    {"POST", R"p(/api/cloud-backup/provider/create)p", "cloud_provider_create"},
    {"POST", R"p(/api/cloud-backup/requests)p", "cloud_answer"},
    {"POST", R"p(/api/cloud-backup/resend)p", "cloud_resend"},
    {"GET", R"p(/api/cloud-backup/legal)p", "cloud_legal"},
    {"POST", R"p(/api/cloud-backup/legal)p", "cloud_legal_accept"},
    {"POST", R"p(/api/cloud-backup/delete/start)p", "cloud_delete_start"},
    {"POST", R"p(/api/cloud-backup/delete)p", "cloud_delete"},
    {"POST", R"p(/api/sync/choice)p", "sync_choice"},
    {"POST", R"p(/api/cloud-backup/sign-out)p", "cloud_sign_out"},
    {"POST", R"p(/api/cloud-backup/password)p", "cloud_password"},
    {"DELETE", R"p(/api/cloud-backup/devices/(\w+))p", "cloud_remove_device"},
    {"POST", R"p(/api/cloud-backup/restore)p", "cloud_backup_restore"},
    {"POST", R"p(/api/cloud-backup/upload)p", "cloud_backup_upload"},
    // Analysis and markets API
    {"GET", R"p(/api/dashboard)p", "dashboard"},
    {"GET", R"p(/api/dashboard/cards)p", "dashboard_cards"},
    {"GET", R"p(/api/returns)p", "get_returns"},
    {"GET", R"p(/api/benchmark)p", "get_benchmark"},
    {"GET", R"p(/api/benchmark/group/(\w+))p", "get_benchmark_group"},
    {"GET", R"p(/api/benchmark/picks)p", "get_bench_picks"},
    {"PUT", R"p(/api/benchmark/picks)p", "put_bench_picks"},
    {"GET", R"p(/api/group/(\w+))p", "get_group"},
    {"GET", R"p(/api/tax-year)p", "get_tax_year"},
    {"GET", R"p(/api/tax-year\.csv)p", "tax_year_csv"},
    {"POST", R"p(/api/tax-year/choice)p", "post_tax_choice"},
    {"GET", R"p(/api/tax-rules)p", "get_tax_rules"},
    {"POST", R"p(/api/tax-rules)p", "post_tax_rules"},
    {"GET", R"p(/api/review)p", "get_review"},
    {"GET", R"p(/api/fees-summary)p", "get_fees_summary"},
    {"PUT", R"p(/api/fund-fee/([A-Za-z0-9.\-]+))p", "put_fund_fee"},
    {"PUT", R"p(/api/holding-note/([A-Z]{2})/([A-Za-z0-9.\-]+))p", "put_holding_note"},
    {"GET", R"p(/api/history)p", "history"},
    {"GET", R"p(/api/labels)p", "get_labels"},
    {"POST", R"p(/api/labels)p", "post_label"},
    {"PUT", R"p(/api/labels/(\d+))p", "put_label"},
    {"DELETE", R"p(/api/labels/(\d+))p", "del_label"},
    {"PUT", R"p(/api/labels/assign)p", "assign_labels"},
    {"POST", R"p(/api/reports)p", "post_report"},
    {"DELETE", R"p(/api/reports/(\d+))p", "del_report"},
    {"GET", R"p(/api/report)p", "get_report"},
    {"GET", R"p(/api/report\.csv)p", "get_report_csv"},
    {"GET", R"p(/api/alerts)p", "get_alerts"},
    {"GET", R"p(/api/alerts/settings)p", "alert_settings"},
    {"POST", R"p(/api/alerts/dismiss)p", "post_alert_dismiss"},
    {"GET", R"p(/api/alerts/dismissed)p", "get_alert_dismissed"},
    {"POST", R"p(/api/alerts/mute)p", "post_alert_mute"},
    {"POST", R"p(/api/alerts/stop)p", "post_alert_stop"},
    {"GET", R"p(/api/holdings)p", "get_holdings"},
    {"GET", R"p(/api/holdings/sold)p", "get_sold"},
    {"GET", R"p(/api/allocation)p", "get_alloc"},
    {"GET", R"p(/api/metal-history/(\w+))p", "get_metal_history"},
    {"PUT", R"p(/api/exposure/(PF)/([\w.\-]+))p", "put_exposure_pf"},
    {"GET", R"p(/api/exposure/proposal)p", "get_exposure_proposal"},
    {"PUT", R"p(/api/exposure/(TR|US|FN)/([\w.\-]+))p", "put_exposure"},
    {"GET", R"p(/api/asset/(TR|US|CR|EB|FN)/([\w.\-]+))p", "get_asset"},
    {"GET", R"p(/api/explore/search)p", "get_explore_search"},
    {"GET", R"p(/api/explore/inst/(TR|US|CR|FN|METAL|FX|IDX)/([\w.\-]+))p", "get_explore_inst"},
    {"GET", R"p(/api/explore/period/(TR|US|CR|FN|METAL|FX|IDX)/([\w.\-]+))p", "get_explore_period"},
    {"POST", R"p(/api/explore/recent)p", "post_explore_recent"},
    {"POST", R"p(/api/explore/follow)p", "post_explore_follow"},
    {"GET", R"p(/api/explore/lists)p", "get_explore_lists"},
    {"GET", R"p(/api/explore/company/(TR|US)/([\w.\-]+))p", "get_explore_company"},
    {"GET", R"p(/api/funds/holdings/([A-Za-z0-9]{2,8}))p", "get_fund_holdings"},
    {"GET", R"p(/api/explore/insiders)p", "get_explore_insiders"},
    {"GET", R"p(/api/explore/insiders/([A-Za-z0-9.\-]{1,10}))p", "get_explore_insiders_one"},
    {"GET", R"p(/api/explore/investors)p", "get_explore_investors"},
    {"GET", R"p(/api/explore/investors/([a-z0-9_\-]{1,40}))p", "get_explore_investor"},
    {"POST", R"p(/api/explore/investors/follow)p", "post_explore_investor_follow"},
    {"GET", R"p(/api/explore/calendar)p", "get_explore_calendar"},
    {"GET", R"p(/api/explore/sectors)p", "get_explore_sectors"},
    {"POST", R"p(/api/explore/lists)p", "post_explore_list"},
    {"PUT", R"p(/api/explore/lists/(\d+))p", "put_explore_list"},
    {"DELETE", R"p(/api/explore/lists/(\d+))p", "delete_explore_list"},
    {"GET", R"p(/api/explore/overview)p", "get_explore_overview"},
    {"PUT", R"p(/api/explore/layout)p", "put_explore_layout"},
    {"GET", R"p(/api/explore/compare)p", "get_explore_compare"},
    {"GET", R"p(/api/explore/directory)p", "get_explore_directory"},
    {"POST", R"p(/api/explore/presets)p", "post_explore_preset"},
    {"DELETE", R"p(/api/explore/presets/(\d+))p", "delete_explore_preset"},
    {"GET", R"p(/api/explore/alerts)p", "get_explore_alerts"},
    {"POST", R"p(/api/explore/alerts)p", "post_explore_alert"},
    {"DELETE", R"p(/api/explore/alerts/(\d+))p", "delete_explore_alert"},
    {"GET", R"p(/api/dividends)p", "get_dividends"},
    {"GET", R"p(/api/outlook)p", "get_outlook"},
    {"PUT", R"p(/api/income-goal)p", "put_income_goal"},
    {"GET", R"p(/api/dividends/bist-basis)p", "get_bist_basis"},
    {"POST", R"p(/api/dividends/past/dismiss)p", "post_past_dismiss"},
    {"POST", R"p(/api/dividends/past/remove)p", "post_past_remove"},
    {"POST", R"p(/api/dividends/forecast)p", "post_div_forecast"},
    {"GET", R"p(/api/dividends/ics)p", "get_div_ics"},
    {"POST", R"p(/api/dividends/refresh)p", "refresh_divs"},
    // Planning and liabilities API
    {"GET", R"p(/api/housing)p", "get_housing"},
    {"PUT", R"p(/api/housing/area)p", "put_housing_area"},
    {"GET", R"p(/api/goals)p", "get_goals"},
    {"POST", R"p(/api/goals)p", "post_goal"},
    {"PUT", R"p(/api/goals/(\d+))p", "put_goal"},
    {"POST", R"p(/api/goals/(\d+)/hpi-not-now)p", "post_goal_hpi"},
    {"DELETE", R"p(/api/goals/(\d+))p", "del_goal"},
    {"GET", R"p(/api/currency-exposure)p", "get_ccy_exposure"},
    {"GET", R"p(/api/next-money)p", "get_next_money"},
    {"GET", R"p(/api/debts)p", "get_debts"},
    {"POST", R"p(/api/debts)p", "post_debt"},
    {"PUT", R"p(/api/debts/(\d+))p", "put_debt"},
    {"DELETE", R"p(/api/debts/(\d+))p", "del_debt"},
    {"POST", R"p(/api/debts/(\d+)/pay)p", "pay_debt"},
    {"POST", R"p(/api/debts/(\d+)/fill-past)p", "fill_past_debt"},
    {"POST", R"p(/api/debts/(\d+)/statements)p", "post_statement"},
    {"PUT", R"p(/api/debt-statements/(\d+))p", "put_statement"},
    {"DELETE", R"p(/api/debt-statements/(\d+))p", "del_statement"},
    {"POST", R"p(/api/debts/merge)p", "merge_debts"},
    {"POST", R"p(/api/debts/merge-later)p", "merge_debts_later"},
    {"DELETE", R"p(/api/debt-payments/(\d+))p", "del_debt_payment"},
    {"GET", R"p(/api/salary)p", "get_salary"},
    {"POST", R"p(/api/salary)p", "post_salary"},
    {"POST", R"p(/api/salary/preview)p", "preview_salary"},
    {"POST", R"p(/api/salary/when)p", "post_salary_when"},
    {"POST", R"p(/api/salary/month)p", "post_salary_month"},
    {"GET", R"p(/api/salary/form)p", "get_salary_form"},
    {"GET", R"p(/api/regular)p", "get_regular"},
    {"POST", R"p(/api/regular)p", "post_regular"},
    {"PUT", R"p(/api/regular/(\d+))p", "put_regular"},
    {"DELETE", R"p(/api/regular/(\d+))p", "del_regular"},
    {"POST", R"p(/api/regular/(\d+)/here)p", "post_regular_here"},
    {"POST", R"p(/api/regular/skip)p", "post_regular_skip"},
    {"POST", R"p(/api/regular/answer)p", "post_regular_answer"},
    {"POST", R"p(/api/debts/(\d+)/auto)p", "post_debt_auto"},
    {"PUT", R"p(/api/salary/(\d+))p", "put_salary"},
    {"DELETE", R"p(/api/salary/(\d+))p", "del_salary"},
    {"POST", R"p(/api/fire)p", "post_fire"},
    {"GET", R"p(/api/fire/summary)p", "get_fire_summary"},
    {"GET", R"p(/api/us-plan/prices)p", "get_us_plan_prices"},
    {"GET", R"p(/api/us-plan/(\d+))p", "get_us_setup"},
    {"POST", R"p(/api/us-plan/(\d+)/trade)p", "post_us_plan_trade"},
    {"POST", R"p(/api/inv-accounts/(\d+)/into-plan)p", "post_ia_into_plan"},
    {"PUT", R"p(/api/us-plan/(\d+))p", "put_us_setup"},
    {"DELETE", R"p(/api/us-plan/(\d+))p", "del_us_setup"},
    {"POST", R"p(/api/us-plan/(\d+)/pay)p", "post_us_pay"},
    {"GET", R"p(/api/ret/(\d+))p", "get_ret"},
    {"PUT", R"p(/api/ret/(\d+))p", "put_ret"},
    {"POST", R"p(/api/ret/(\d+)/pay)p", "post_ret_pay"},
    {"GET", R"p(/api/ret/overview)p", "get_ret_overview"},
    {"POST", R"p(/api/ret/(\d+)/skip)p", "post_ret_skip"},
    {"POST", R"p(/api/fire/income)p", "post_fire_income"},
    {"POST", R"p(/api/us-plan/(\d+)/undo-auto)p", "post_us_undo_auto"},
    {"POST", R"p(/api/us-plan/(\d+)/skip)p", "post_us_skip"},
    {"GET", R"p(/api/us-limits)p", "get_us_limits"},
    {"PUT", R"p(/api/accounts/(\d+)/us-plan)p", "put_us_plan"},
    {"GET", R"p(/api/pension/(\d+))p", "get_pension"},
    {"GET", R"p(/api/pension/(\d+)/monthly)p", "get_pension_monthly"},
    {"GET", R"p(/api/pension/(\d+)/outlook)p", "get_pension_outlook"},
    {"GET", R"p(/api/pension/(\d+)/what-if)p", "get_pension_what_if"},
    {"POST", R"p(/api/pension/(\d+)/payout)p", "post_pension_payout"},
    {"DELETE", R"p(/api/pension/(\d+)/payout/(\d+))p", "del_pension_payout"},
    {"PUT", R"p(/api/pension/(\d+)/holder)p", "put_pension_holder"},
    {"PUT", R"p(/api/pension/(\d+)/birth-year)p", "put_pension_birth_year"},
    {"POST", R"p(/api/pension/state-estimate)p", "post_state_estimate"},
    {"PUT", R"p(/api/pension/(\d+)/switch)p", "put_pension_switch"},
    {"DELETE", R"p(/api/pension/(\d+)/switch/(\d{4}-\d{2}-\d{2}))p", "del_pension_switch"},
    {"PUT", R"p(/api/pension/(\d+))p", "put_pension"},
    {"POST", R"p(/api/pension/(\d+)/pay)p", "post_pension_pay"},
    {"DELETE", R"p(/api/pension/(\d+)/pending/(\d+))p", "del_pension_pending"},
    {"POST", R"p(/api/pension/(\d+)/skip)p", "post_pension_skip"},
};

// Filled during static initialisation (one thread, before main), read by
// load() only.
struct Defined {
  std::map<std::string, RouteHandler> fns;
  std::vector<std::string> twice;
};
Defined& defined() {
  static Defined d;
  return d;
}

// Written by load() (once, before any request thread) and by the test hook;
// only read otherwise.
std::vector<Route> live;
std::once_flag loaded;

std::shared_ptr<void> compile(const std::string& pattern) {
  std::string anchored = "^(?:" + pattern + ")$";
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(anchored.c_str()), anchored.size(),
                                   PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw std::logic_error("route pattern " + pattern + ": " + reinterpret_cast<char*>(msg));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::shared_ptr<void>(code, [](void* c) { pcre2_code_free(static_cast<pcre2_code*>(c)); });
}

// One match block per thread, large enough for every pattern's groups.
pcre2_match_data* match_block() {
  thread_local std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create(16, nullptr), pcre2_match_data_free);
  return md.get();
}

void build() {
  Defined& d = defined();
  if (!d.twice.empty()) throw std::logic_error("handler defined twice: " + d.twice.front());
  std::set<std::string> names;
  for (const auto& r : TABLE) names.insert(r.handler);
  for (const auto& [name, fn] : d.fns)
    if (!names.count(name)) throw std::logic_error("handler without a route: " + name);
  std::vector<Route> out;
  for (const auto& r : TABLE) {
    auto it = d.fns.find(r.handler);
    if (it == d.fns.end()) continue;
    out.push_back(Route{r.method, r.pattern, r.handler, it->second, compile(r.pattern)});
  }
  live = std::move(out);
}

}  // namespace

const std::vector<RouteSpec>& route_table() { return TABLE; }

bool define(const char* name, RouteHandler fn) {
  Defined& d = defined();
  if (!d.fns.emplace(name, std::move(fn)).second) d.twice.push_back(name);
  return true;
}

void load() { std::call_once(loaded, build); }

const std::vector<Route>& routes() {
  load();
  return live;
}

std::vector<std::string> missing_handlers() {
  std::vector<std::string> out;
  for (const auto& r : TABLE)
    if (!defined().fns.count(r.handler)) out.push_back(r.handler);
  return out;
}

std::optional<Hit> find_route(std::string_view method, std::string_view path) {
  pcre2_match_data* md = match_block();
  for (const Route& r : routes()) {
    if (r.method != method) continue;
    auto* code = static_cast<pcre2_code*>(r.code.get());
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, 0, md, nullptr);
    if (rc < 0) continue;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    std::vector<std::string> texts;
    for (uint32_t g = 0; g <= groups; ++g) {
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET)
        texts.emplace_back(path.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      else
        texts.emplace_back();
    }
    return Hit{&r, Match(std::move(texts))};
  }
  return std::nullopt;
}

namespace detail {

void set_routes(std::vector<Route> r) {
  load();
  live = std::move(r);
}

Route make_route(std::string method, std::string pattern, RouteHandler fn) {
  auto code = compile(pattern);
  return Route{std::move(method), pattern, "test", std::move(fn), std::move(code)};
}

}  // namespace detail

}  // namespace server
