// The shared tables, the fixed tables of the direct web sources, and the web
// source lists the chains fall back on.
#include <algorithm>

#include "prices/providers.hpp"

namespace providers {

Shared<std::map<std::string, std::string>> TEFAS_NAMES;
Shared<std::map<std::string, json>> MYNET_INFO;
Shared<std::set<std::string>> US_ETFS;
Shared<std::map<std::string, std::string>> US_EXCHANGE;
Shared<Evds> EVDS;
Shared<std::map<std::string, std::string>> REBASED;

const char* const TEFAS_URL = "/api/funds/fonFiyatBilgiGetir";
const std::vector<int> TEFAS_PERIODS = {1, 3, 6, 12, 36, 60};
const std::vector<std::pair<std::string, std::string>> METAL_FUTURES = {
    {"GOLD", "GC=F"}, {"SILVER", "SI=F"}, {"PLATINUM", "PL=F"}, {"PALLADIUM", "PA=F"}};
const std::vector<std::string> TR_ONLY = {"Ç", "İ", "ş", "ü", "Ğ", "ö", "Ş", "Ö", "ç", "Ü", "ğ"};
const std::vector<std::string> NASDAQ_FILES = {"/dynamic/SymDir/nasdaqlisted.txt",
                                               "/dynamic/SymDir/otherlisted.txt"};
const std::vector<std::string> NASDAQ_FTP = {"/symboldirectory/nasdaqlisted.txt",
                                             "/symboldirectory/otherlisted.txt"};
const std::vector<std::pair<std::string, std::string>> US_EXCHANGES = {
    {"A", "NYSE American"}, {"N", "NYSE"}, {"P", "NYSE Arca"},
    {"Z", "Cboe"},          {"V", "IEX"},  {"Q", "Nasdaq"}};
const std::vector<Screener> SCREENER = {
    {"stock", "Nasdaq", "/api/screener/stocks?tableonly=true&download=true&exchange=NASDAQ"},
    {"stock", "NYSE", "/api/screener/stocks?tableonly=true&download=true&exchange=NYSE"},
    {"stock", "NYSE American", "/api/screener/stocks?tableonly=true&download=true&exchange=AMEX"},
    {"etf", std::nullopt, "/api/screener/etf?tableonly=true&download=true"}};
const std::vector<std::pair<std::string, std::string>> US_SECTOR_NAMES = {
    {"Finance", "Financials"},
    {"Telecommunications", "Communications"},
    {"Basic Materials", "Materials"},
    {"Miscellaneous", "Other"},
    {"", "Other"}};
const char* const SPARK = "/v7/finance/spark?range=1d&interval=1d&symbols=";
const char* const TEFAS_RETURNS_URL = "/api/funds/fonGetiriBazliBilgiGetir";
const Headers NASDAQ_HDR = {{"Accept", "application/json, text/plain, */*"},
                            {"Origin", "https://www.nasdaq.com"},
                            {"Referer", "https://www.nasdaq.com/"}};
const std::vector<std::pair<std::string, std::string>> COINGECKO_IDS = {
    {"BTC", "bitcoin"},        {"ETH", "ethereum"},
    {"SOL", "solana"},         {"BNB", "binancecoin"},
    {"XRP", "ripple"},         {"ADA", "cardano"},
    {"DOGE", "dogecoin"},      {"DOT", "polkadot"},
    {"AVAX", "avalanche-2"},   {"LINK", "chainlink"},
    {"LTC", "litecoin"},       {"MATIC", "matic-network"},
    {"POL", "polygon-ecosystem-token"}, {"USDT", "tether"},
    {"USDC", "usd-coin"},      {"TRX", "tron"},
    {"TON", "the-open-network"}, {"ATOM", "cosmos"},
    {"XLM", "stellar"},        {"BCH", "bitcoin-cash"},
    {"UNI", "uniswap"},        {"NEAR", "near"},
    {"ETC", "ethereum-classic"}, {"XMR", "monero"}};
const char* const ISY_CARD = "/tr-tr/analiz/hisse/Sayfalar/sirket-karti.aspx?hisse=";
const char* const ISY_SERMAYE =
    "/_layouts/15/IsYatirim.Website/StockInfo/CompanyInfoAjax.aspx/GetSermayeArttirimlari";
const std::vector<std::string> DIVIDEND_MARKETS = {"US", "TR"};
const std::vector<std::string> EVDS_URLS = {"/igmevdsms-dis/", "/service/evds/"};
const std::vector<std::pair<std::string, YahooSymbol>> BENCH_YAHOO = {
    {"BIST100", {"XU100.IS", "TRY"}}, {"SP500", {"^GSPC", "USD"}},   {"BIST30", {"XU030.IS", "TRY"}},
    {"NASDAQ", {"^IXIC", "USD"}},     {"NDX", {"^NDX", "USD"}},      {"DOW", {"^DJI", "USD"}},
    {"DAX", {"^GDAXI", "EUR"}},       {"FTSE", {"^FTSE", "GBP"}},    {"STOXX50", {"^STOXX50E", "EUR"}},
    {"NIKKEI", {"^N225", "JPY"}}};
const std::vector<std::pair<std::string, std::string>> FRED = {{"USCPI", "CPIAUCSL"},
                                                               {"USRENT", "CUUR0000SEHA"},
                                                               {"DGS10", "DGS10"},
                                                               {"DFEDTARU", "DFEDTARU"},
                                                               {"DFEDTARL", "DFEDTARL"},
                                                               // US house prices: "USHPI_" + a US housing area
                                                               {"USHPI_US", "CSUSHPINSA"},
                                                               {"USHPI_C20", "SPCS20RNSA"},
                                                               {"USHPI_ATL", "ATXRNSA"},
                                                               {"USHPI_BOS", "BOXRNSA"},
                                                               {"USHPI_CLT", "CRXRNSA"},
                                                               {"USHPI_CHI", "CHXRNSA"},
                                                               {"USHPI_CLE", "CEXRNSA"},
                                                               {"USHPI_DAL", "DAXRNSA"},
                                                               {"USHPI_DEN", "DNXRNSA"},
                                                               {"USHPI_DET", "DEXRNSA"},
                                                               {"USHPI_LV", "LVXRNSA"},
                                                               {"USHPI_LA", "LXXRNSA"},
                                                               {"USHPI_MIA", "MIXRNSA"},
                                                               {"USHPI_MIN", "MNXRNSA"},
                                                               {"USHPI_NY", "NYXRNSA"},
                                                               {"USHPI_PHX", "PHXRNSA"},
                                                               {"USHPI_POR", "POXRNSA"},
                                                               {"USHPI_SD", "SDXRNSA"},
                                                               {"USHPI_SF", "SFXRNSA"},
                                                               {"USHPI_SEA", "SEXRNSA"},
                                                               {"USHPI_TPA", "TPXRNSA"},
                                                               {"USHPI_WDC", "WDXRNSA"}};
const char* const YAHOO_SUMMARY = "/v10/finance/quoteSummary/";
const char* const YAHOO_MODULES =
    "price,assetProfile,summaryDetail,defaultKeyStatistics,fundProfile,topHoldings";
const char* const ISY_URL = "/tr-tr/analiz/hisse/Sayfalar/Temel-Degerler-Ve-Oranlar.aspx";

}  // namespace providers
