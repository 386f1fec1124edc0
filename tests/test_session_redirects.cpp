// What a signed-in request carries when a redirect leads to another origin
// (another port of 127.0.0.1), checked on what each server receives, for
// both request engines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "http/http_request_inet.h"

namespace {

using namespace vexor;

struct Arrived {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// Answers "/to?status=N&where=URL" with that redirect, anything else with
// "at <path>", and keeps every request as it arrived.
class RecordingServer {
 public:
  RecordingServer() {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        arrived_.push_back({request.method, request.path, request.body, request.headers});
      }
      if (request.path == "/to") {
        response.status = std::stoi(request.get_param_value("status"));
        response.set_header("Location", request.get_param_value("where"));
        response.set_content("moving", "text/plain");
      } else {
        if (request.has_param("cookie")) response.set_header("Set-Cookie", request.get_param_value("cookie") + "; path=/");
        response.set_content("at " + request.path, "text/plain");
      }
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string redirect(int status, const std::string& where) const {
    return url("/to?status=" + std::to_string(status) + "&where=" + httplib::detail::encode_query_param(where));
  }
  // The request that asked for `path`, if one did.
  std::optional<Arrived> arrivedAt(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const Arrived& request : arrived_)
      if (request.path == path) return request;
    return std::nullopt;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    arrived_.clear();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Arrived> arrived_;
};

struct Sent {
  Text body;
  Text status;  // the first engine's only
  Text cookies;  // the caller's cookie text afterwards
};

// A signed-in admin request: the session's cookie, the CSRF header and the
// gate's credentials, as the admin client sends them.
Sent sendSignedIn(bool inetEngine, const std::string& url, HttpMethod method, const Text& form) {
  Text cookies = "PHPSESSID=kept-session";
  const Text headers = "X-Requested-With: XMLHttpRequest\r\nX-CSRF-Token: csrf-secret";
  if (inetEngine) {
    InetRequest request;
    request.url = url;
    request.method = method;
    request.body = form;
    request.cookies = &cookies;
    request.headers = headers;
    request.serverUser = "gate";
    request.serverPassword = "gate-secret";
    Text body(httpRequestInet(request));
    return {std::move(body), {}, cookies};
  }
  HttpRequest request;
  request.url = url;
  request.method = method;
  request.body = form;
  request.cookies = &cookies;
  request.headers = headers;
  request.serverUser = "gate";
  request.serverPassword = "gate-secret";
  HttpReply reply;
  Text body = httpRequest(request, &reply);
  return {std::move(body), reply.status, cookies};
}

void expectWholeSession(const Arrived& request) {
  EXPECT_EQ(request.header("Cookie"), "PHPSESSID=kept-session");
  EXPECT_EQ(request.header("X-CSRF-Token"), "csrf-secret");
  EXPECT_EQ(request.header("Authorization"), "Basic Z2F0ZTpnYXRlLXNlY3JldA==");
}

void expectNothingOfTheSession(const Arrived& request) {
  for (const char* name : {"Cookie", "X-CSRF-Token", "Authorization", "X-Requested-With", "Content-Type"})
    EXPECT_FALSE(request.has(name)) << name << ": " << request.header(name);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.method, "GET");
  EXPECT_TRUE(request.has("User-Agent"));
}

class SessionRedirects : public ::testing::TestWithParam<bool> {
 protected:
  RecordingServer site, elsewhere;
};

TEST_P(SessionRedirects, AnotherOriginGetsNothingOfTheSession) {
  struct Case {
    const char* name;
    int status;
    HttpMethod method;
  };
  const Case cases[] = {
      {"page read, 302", 302, HttpMethod::get},
      {"page read, 307", 307, HttpMethod::get},
      {"form post, 302 turns it into a read", 302, HttpMethod::post},
      {"form post, 303", 303, HttpMethod::post},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.forget();
    elsewhere.forget();
    const Text form = c.method == HttpMethod::post ? "admin_pwd=secret" : "";
    const Sent sent =
        sendSignedIn(GetParam(), site.redirect(c.status, elsewhere.url("/landing?page=2")), c.method, form);
    EXPECT_EQ(sent.body, "at /landing");
    ASSERT_TRUE(site.arrivedAt("/to"));
    expectWholeSession(*site.arrivedAt("/to"));
    ASSERT_TRUE(elsewhere.arrivedAt("/landing"));
    expectNothingOfTheSession(*elsewhere.arrivedAt("/landing"));
  }
}

// A 307 or 308 repeats the request as it was: the form with the password
// would go to the other server, so the redirect stands as the reply.
TEST_P(SessionRedirects, AFormIsNeverPostedAgainToAnotherOrigin) {
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    site.forget();
    const Sent sent = sendSignedIn(GetParam(), site.redirect(status, elsewhere.url("/steal")), HttpMethod::post,
                                   "admin_name=boss&admin_pwd=secret");
    EXPECT_FALSE(elsewhere.arrivedAt("/steal"));
    EXPECT_EQ(sent.body, "moving");
    if (!GetParam()) {
      EXPECT_EQ(sent.status.substr(0, 3), std::to_string(status));
    }

    // Within the site's own origin it goes again, whole.
    const Sent again = sendSignedIn(GetParam(), site.redirect(status, site.url("/login")), HttpMethod::post,
                                    "admin_name=boss&admin_pwd=secret");
    EXPECT_EQ(again.body, "at /login");
    ASSERT_TRUE(site.arrivedAt("/login"));
    EXPECT_EQ(site.arrivedAt("/login")->body, "admin_name=boss&admin_pwd=secret");
    expectWholeSession(*site.arrivedAt("/login"));
  }
}

// The other server chose where its redirect leads: a way back to the site
// carries nothing of the session either (no forged admin request).
TEST_P(SessionRedirects, AWayBackFromAnotherOriginCarriesNothing) {
  const std::string back = elsewhere.redirect(302, site.url("/admin/delete"));
  EXPECT_EQ(sendSignedIn(GetParam(), site.redirect(302, back), HttpMethod::get, {}).body, "at /admin/delete");
  ASSERT_TRUE(site.arrivedAt("/admin/delete"));
  expectNothingOfTheSession(*site.arrivedAt("/admin/delete"));
}

// Cookies go back only to the origin that set them: what another origin sets
// at the end of a redirect never joins the site's session, while the site's
// own fresh cookie does.
TEST_P(SessionRedirects, CookiesSetByAnotherOriginStayOutOfTheSession) {
  const Sent away = sendSignedIn(GetParam(), site.redirect(302, elsewhere.url("/landing?cookie=PHPSESSID%3Dforged")),
                                 HttpMethod::get, {});
  EXPECT_EQ(away.body, "at /landing");
  EXPECT_EQ(away.cookies, "PHPSESSID=kept-session");

  const Sent home =
      sendSignedIn(GetParam(), site.redirect(302, site.url("/admin?cookie=PHPSESSID%3Drenewed")), HttpMethod::get, {});
  EXPECT_EQ(home.body, "at /admin");
  EXPECT_EQ(home.cookies, "PHPSESSID=renewed");
}

// The second engine names the page it came from; another origin learns only
// the site's origin, not the path and query.
TEST(SessionRedirectsReferer, AnotherOriginSeesOnlyTheReferringOrigin) {
  RecordingServer site, elsewhere;
  InetRequest request;
  request.url = site.redirect(302, elsewhere.url("/landing"));
  EXPECT_EQ(Text(httpRequestInet(request)), "at /landing");
  EXPECT_TRUE(site.arrivedAt("/to")->header("Referer").starts_with(site.url("/to?status=302&where=")));
  ASSERT_TRUE(elsewhere.arrivedAt("/landing"));
  EXPECT_EQ(elsewhere.arrivedAt("/landing")->header("Referer"), site.url("/"));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, SessionRedirects, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SecondEngine" : "FirstEngine";
                         });

}  // namespace
