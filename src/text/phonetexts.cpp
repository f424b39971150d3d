#include "text/phonetexts.hpp"

#include "text/i18n.hpp"

namespace phonetexts {

using i18n::N;

namespace {

// Screen privacy on the phone.
const std::vector<const char*> PRIVACY = {
    N("Block screenshots"),
    N("Screenshots and screen recordings of Vorn come out blank, and the app switcher hides it."),
    N("Hide during screen recording"),
    N("Vorn goes blank while the screen is recorded or mirrored, and in the app switcher. An iPhone can't block screenshots."),
};

// Sale money that stays in a market's broker cash.
const std::vector<const char*> SALE_CASH = {
    N("A sale's money and dividends stay in that market's broker cash; a buy uses that cash first, and only what it doesn't cover counts as money you added. The cash never goes below zero."),
};

// A figures line, the price time and the FIRE plan's slider.
const std::vector<const char*> V3 = {
    N("{value} · {change} total"),
    N("Showing: {what}"),
    N("Prices at {time} · stocks 30 min delayed"),
    N("Saving a month"),
    N("Drag to see your stop age move. Spending, ages, big purchases and assumptions are under the sliders button."),
};

// The voice assistant: its settings, its answers and the phrases that ask for them.
const std::vector<const char*> ASSISTANT = {
    N("Your phone's assistant"),
    N("Answer Siri"),
    N("Answer Gemini"),
    N("Siri can ask Vorn for your net worth, your income and what needs attention, and Vorn answers on this phone. It can't change anything."),
    N("Gemini can ask Vorn for your net worth, your income and what needs attention. It can't change anything. Gemini works in Google's cloud, so what Vorn answers goes to Google, and Google's terms and privacy notice apply."),
    N("While amounts are hidden, answers leave the amounts out."),
    N("What your assistant read"),
    N("Your net worth is {amount}."),
    N("Today: {change}."),
    N("Your net worth is up {pct} today."),
    N("Your net worth is down {pct} today."),
    N("Amounts are hidden in Vorn."),
    N("Your next income is {what} on {date}: {amount}."),
    N("Your next income is {what} on {date}."),
    N("In the next 12 months, about {amount}."),
    N("No income is expected in the next 12 months."),
    N("Answers for your phone's assistant are off. You can turn them on in Vorn's Settings."),
    N("Your income in the next 12 months"),
    N("What needs your attention"),
    N("What's my net worth in {app}"),
    N("My net worth in {app}"),
    N("What income is coming in {app}"),
    N("My income in {app}"),
    N("What needs my attention in {app}"),
    N("My alerts in {app}"),
};

// Transactions read from a picture.
const std::vector<const char*> PHOTO = {
    N("Take a photo"),
    N("Choose screenshots"),
};

// Deleting the account from a phone.
const std::vector<const char*> DELETE = {
    N("Your account, its signed-in devices and every backup on the server are deleted. Your entries on this phone stay as they are. The record of what you accepted is kept, with a note that you withdrew your consent."),
};

// Explore.
const std::vector<const char*> EXPLORE = {
    N("Customize Explore"),
};

// Erasing the data on a phone.
const std::vector<const char*> ERASE = {
    N("Deletes every entry on this phone. Your settings stay."),
    N("You are signed in, so your account is emptied on your other devices too. To start clean on this phone only, sign out first."),
    N("All data erased."),
};

// The choices of the add sheet and the line under each.
const std::vector<const char*> ADD_SHEET = {
    N("Share, fund, coin or gold"),
    N("Reads a broker screenshot"),
    N("Recent · a tap opens a buy"),
    N("Add something else"),
    N("Something else happened"),
    N("Something new to track"),
    N("Paid by a share or fund"),
    N("Paid on a bank account or deposit"),
    N("Between two of your own accounts"),
    N("One currency into another"),
    N("Charged by your bank or broker"),
    N("Coins earned by staking"),
    N("Bank or broker account"),
    N("Cash, a deposit or a broker's cash"),
    N("Payments, state contribution, funds"),
    N("Gold and other metals"),
    N("Grams, ounces or coins"),
    N("A home, land or a shop, with its rent"),
};

// Brokers' statements read on the phone.
const std::vector<const char*> STATEMENTS = {
    N("From a statement"),
    N("Your broker's PDF or file"),
    N("Choose the statements your broker sends. Vorn lists the buys, sales and dividends for you to check before anything is saved."),
    N("Choose files"),
    N("Vorn reads statements from"),
    N("The file is read on this phone and is never sent anywhere."),
    N("Getting the reader ready…"),
    N("Undo this import"),
    N("Reading statements needs a newer Android System WebView. Update it from Google Play."),
};

}  // namespace

// The other phone texts, in runs by subject.
const std::vector<const char*> TEXTS = {
    N("Create an account to keep your data safe"),
    N("Your target: {age}"),
    N("This is a debt payment: change or delete it in Plan → Debts (Pay), so the debt follows"),
    N("No threshold for {year} yet."),
    N("This phone"),
    N("Fingerprint lock"),
    N("Face ID lock"),
    N("Account, devices and deleting it"),
    N("Same as the phone"),
    N("Hide amounts on the Lock Screen"),
    N("Notifications"),
    N("Widgets"),
    N("Sign out on this phone?"),
    N("Your portfolio stays in your account. Remove the copy on this phone, or keep it to use without signing in."),
    N("Remove the copy and sign out"),
    N("Keep a copy and sign out"),
    N("Vorn opens with Face ID so only you see your money."),
    N("{ticker} paid a dividend"),
    N("About {amount} net. Tap to record it."),
    N("Vorn hasn't synced with your account for three days. Open Vorn to try again."),
    N("Dividends to record"),
    N("Sync problems"),
    N("Vorn can't send notifications. Turn them on in the phone's settings."),
    N("Notifications are sent only when Vorn can check in the background; amounts stay hidden while Hide amounts on the Lock Screen is on."),
    N("<b>Entries from another account are on this phone.</b> Sync waits until you choose what to do with them."),
    N("The entries on this phone are removed, and this account's entries come in."),
    N("Started clean."),
    N("Sync them first, or keep the copy on this phone."),
    N("Sync now"),
    N("A bond has no price source, so Vorn keeps the last price you typed."),
    N("TEFAS has no price for it yet. Vorn tries again on its own."),
    N("No price yet, so it is valued at zero. Vorn tries again on its own."),
    N("{names}, {v1} days old. Vorn updates them when a price comes in."),
    N("Or approve this sign-in on a device where you are already signed in; this screen continues by itself."),
    N("Not in the list? Type it in"),
    N("See Vorn with a sample portfolio"),
    N("Try every page first. Your own data stays apart."),
    N("Four steps, about a minute."),
    N("Show me around"),
    N("Your pages"),
    N("Move between Dashboard, Holdings, Dividends and Plan here."),
    N("Add anything"),
    N("Add a buy, sale, dividend or cash with the + button."),
    N("Currency and privacy"),
    N("Switch the currency, or hide every amount with the eye."),
    N("Search"),
    N("Find any share, fund or page."),
    N("Dividends, coupons and interest"),
    N("Or approve this sign-in on a device where you are already signed in, by picking {match} there; this screen continues by itself."),
    N("Every sale, with its cost by the cost method in Settings → Cost and P&L (each investment account on its own)."),
    N("A sale's cost follows the cost method in Settings → Cost and P&L."),
    N("Record buy"),
    N("Record a sale"),
    N("Record a buy"),
    N("Bought or sold"),
    N("Alerts you stopped"),
    N("Switch back on"),
    N("Unlock Vorn to see your money"),
    N("Start"),
    N("Zero"),
    N("chart::Change"),
    N("Phone lock"),
    N("Vorn opens with your phone's lock so only you see your money."),
    N("This phone has no screen lock, so Vorn cannot lock. Set one in the phone's settings."),
    N("Switch these alerts off"),
    N("This phone was removed from your account on another device."),
    N("Your account signed this phone out: its password was changed, or the account was deleted, on another device. Your entries are still here."),
};

// The first screens of a phone without a portfolio.
const std::vector<const char*> FIRST_RUN = {
    N("Your portfolio stays on your phone."),
    N("Vorn never asks for a bank login."),
    N("Safe in your account."),
    N("Sign in on another phone or tablet and it is all there."),
    N("When can you stop working?"),
    N("Your FIRE plan, goals and income in one view."),
    N("Stocks, funds, gold, deposits and retirement in one place: BIST, TEFAS, BES and US shares, in lira and dollars."),
    N("or look around a sample portfolio"),
    N("Add what you own and this page fills in by itself."),
    N("Search for a stock, a fund or gold, then type how many."),
};

// While an account's portfolio comes over to a phone after signing in.
const std::vector<const char*> WELCOME_BACK = {
    N("Welcome back, {name}"),
    N("Welcome back"),
    N("Your portfolio is coming over from your account. It works on this phone from now on, even offline."),
    N("Entries"),
    N("{n} of {total}"),
    N("Settings, labels and goals"),
    N("Prices and history"),
    N("from Vorn's server"),
    N("Working out your numbers"),
    N("on this phone"),
    N("Everything you add here reaches your other devices by itself, and theirs reaches this phone."),
};

// The add form: what happened, its fields, and the sentences that tell the result.
const std::vector<const char*> ADD = {
    N("Vorn suggests"),
    N("What happened?"),
    N("add::Bought"),
    N("add::Sold"),
    N("Dividend"),
    N("Money in"),
    N("Money out"),
    N("More"),
    N("Share, fund, gold, account…"),
    N("More: interest, fees, transfers, a new account or debt."),
    N("Recent"),
    N("Bought {name}"),
    N("Sold {name}"),
    N("By shares"),
    N("By amount"),
    N("How many"),
    N("How much"),
    N("Price"),
    N("Date"),
    N("Fee"),
    N("From"),
    N("To"),
    N("Note"),
    N("Record"),
    N("{name} dividend · {amount}"),
    N("Paid {day} · declared amount"),
    N("{name} contribution · {amount}"),
    N("Monthly, on day {n}"),
    N("{amount} from {account} ({before} → {after})."),
    N("You'll own {qty} {name}, average cost {cost}."),
    N("{amount} into {account} ({before} → {after})."),
    N("You'll have {qty} {name} left; profit {pl}."),
};

// How the return figure is worked out.
const std::vector<const char*> EXPLAIN = {
    N("How it's calculated"),
    N("Compare in Review"),
    N("What your money earned in lira, leaving out what you added or took out. Money you put in is not a gain."),
    N("What your money earned in dollars, leaving out what you added or took out. Money you put in is not a gain."),
    N("In lira"),
    N("In dollars"),
    N("After Turkish inflation"),
    N("After US inflation"),
    N("Money-weighted, from {date} to today. The same figure on every device you sign in to."),
};

std::string kinds(int n) { return i18n::tn("{n} kind", "{n} kinds", n); }

std::string waiting(int n) { return i18n::tn("{n} change waiting to sync", "{n} changes waiting to sync", n); }

std::string unsynced(int n) {
  return i18n::tn("{n} change hasn't synced yet.", "{n} changes haven't synced yet.", n);
}

std::string ledger_since(int n, std::string_view date) {
  return i18n::tn("{n} entry since {date}", "{n} entries since {date}", n, {{"date", std::string(date)}});
}

std::string days_left(int n) { return i18n::tn(", {n} day left", ", {n} days left", n); }

std::string prices_old(int n) { return i18n::tn("{n} price is old", "{n} prices are old", n); }

std::string import_undone(int n) {
  return i18n::tn("Import undone: {n} transaction removed.", "Import undone: {n} transactions removed.", n);
}

std::string attention(int n, std::string_view title) {
  return i18n::tn("{n} thing needs your attention. The first: {title}.",
                  "{n} things need your attention. The first: {title}.", n, {{"title", std::string(title)}});
}

namespace detail {

std::vector<std::pair<const char*, const std::vector<const char*>*>> tables() {
  return {
{"_PRIVACY", &PRIVACY},
          {"_SALE_CASH", &SALE_CASH},
          {"_V3", &V3},
          {"TEXTS", &TEXTS},
          {"FIRST_RUN", &FIRST_RUN},
          {"WELCOME_BACK", &WELCOME_BACK},
          {"ADD", &ADD},
          {"EXPLAIN", &EXPLAIN},
          {"_ASSISTANT", &ASSISTANT},
          {"_PHOTO", &PHOTO},
          {"_DELETE", &DELETE},
          {"_EXPLORE", &EXPLORE},
          {"_ERASE", &ERASE},
          {"_ADD", &ADD_SHEET},
          {"_STATEMENTS", &STATEMENTS}
};
}

}  // namespace detail

}  // namespace phonetexts
