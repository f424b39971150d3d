// A running local server on a free loopback port, with its own data folder,
// page folder, start secret and a route table of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "text/i18n.hpp"
#include "http/server.hpp"
#include "test_server_client.hpp"
#include "testutil.hpp"

namespace servertest {

namespace fs = std::filesystem;
using server::json;

inline const std::string SECRET = "s3cret-start-key_0123456789abcdefghijklmnopq";

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The head and body of an answer held as bytes.
inline testclient::Response parse(const std::string& raw) {
  testclient::Response r;
  size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  r.status_line = r.head.substr(0, r.head.find("\r\n"));
  if (r.status_line.size() > 12) r.status = std::stoi(r.status_line.substr(9, 3));
  return r;
}

class ServerTest : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    fs::create_directories(db::DATA);
    {
      // The file's first preparation, before any version is read; an install
      // past the welcome choice, so that changes are not refused before it.
      db::Conn c = db::connect();
      db::set_setting(c, "guest_mode", "false");
      c.commit();
    }
    web_ = tmp_.path() / "web";
    write_file(web_ / "index.html", "<!doctype html><html lang=\"en\"><head></head><body>x</body></html>");
    write_file(web_ / "app.js", "let a = 1;");
    icons_ = tmp_.path() / "icons.json";
    write_file(icons_, R"({"icons": {"plus": {"d": "M1 2", "note": "x"}, "cç": {"d": ["é"]}}})");
    server::detail::set_web(web_, icons_);
    saved_routes_ = server::routes();
    server::detail::set_key(SECRET, 0);
    server::detail::clear_passes();
  }
  void TearDown() override {
    stop();
    server::detail::set_routes(saved_routes_);
    server::detail::set_web({}, {});
    server::detail::reset_key();
    server::detail::set_after_settle(nullptr);
    i18n::use(i18n::DEFAULT);  // page requests set the language of the thread
    DataTest::TearDown();
  }

  // Replaces the live table with these routes.
  void routes(std::vector<server::Route> r) { server::detail::set_routes(std::move(r)); }
  static server::Route route(std::string method, std::string pattern, server::RouteHandler fn) {
    return server::detail::make_route(std::move(method), std::move(pattern), std::move(fn));
  }

  // Starts a real server; the secret's cookie is named for its port.
  void start(double timeout = 60) {
    httpd::Options o;
    o.timeout = timeout;
    srv_ = std::make_unique<server::Server>(0, o);
    server::detail::set_key(SECRET, srv_->port());
    loop_ = std::thread([this] { srv_->serve_forever(); });
  }
  void stop() {
    if (!srv_) return;
    srv_->shutdown();
    loop_.join();
    srv_.reset();
  }
  int port() const { return srv_->port(); }

  // The headers every API request of the page carries.
  std::string page_headers() const {
    return "Host: 127.0.0.1:" + std::to_string(srv_ ? srv_->port() : 8000) + "\r\nX-Vorn-Key: " + SECRET + "\r\n";
  }

  // One request through a real socket; one answer framed by its length.
  testclient::Response http(const std::string& request) {
    testclient::Client c(port());
    c.send(request);
    return c.read_response();
  }

  // One request driven in memory, without a socket.
  testclient::Response mem(const std::string& request) {
    httpd::MemoryStream m(request);
    server::Handler h(m);
    h.handle();
    return parse(m.output());
  }

  // One keyed request in English driven in memory; a body goes with every
  // method but GET.
  testclient::Response keyed(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string r = method + " " + path + " HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + servertest::SECRET +
                    "\r\nX-Vorn-Lang: en\r\n";
    if (!body.empty() || method != "GET") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return mem(r + "\r\n" + body);
  }

  fs::path web_, icons_;
  std::vector<server::Route> saved_routes_;
  std::unique_ptr<server::Server> srv_;
  std::thread loop_;
};

}  // namespace servertest
