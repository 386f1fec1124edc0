#include "http/http_request_inet.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "http/http_request.h"
#include "sites/address_credentials.h"
#include "raw_tcp_listener.h"
#include "tls_test_server.h"

namespace {

using namespace vexor;
using test_http::Connection;
using test_http::httpReply;
using test_http::RawTcpListener;
using test_http::ReceivedRequest;

// Expected as the first line whenever the caller supplies no agent. It is compared as a whole
// line, so one changed character in the engine's default fails every case that lists it.
const std::string defaultAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

using test_http::answer;
using test_http::sentLines;

// Uses the steady clock, so an adjustment of the system time during a test cannot distort the
// measured duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(InetUrlParts, HostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* hostWithPort;
    int port;
    const char* path;
  } cases[] = {
      {"http://Example.COM/A/b?x=Y", "example.com", "example.com", 80, "/A/b?x=Y"},
      {"https://h.com:8443/x", "h.com", "h.com:8443", 8443, "/x"},
      {"h.com:8080/x", "h.com", "h.com:8080", 8080, "/x"},
      {"HTTPS://H.com", "h.com", "h.com", 443, "/"},
      {"http://h.com:abc/", "h.com", "h.com:abc", 0, "/"},
      {"h.com", "h.com", "h.com", 80, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(hostOf(c.url, false), c.host);
    EXPECT_EQ(hostOf(c.url, true), c.hostWithPort);
    EXPECT_EQ(portOf(c.url), c.port);
    EXPECT_EQ(pathOf(c.url), c.path);
  }
}

// One request setup with the full list of lines it must produce. The list is compared in order, so
// a missing, extra or moved line fails the case.
struct HeaderCase {
  const char* name;
  HttpMethod method;
  std::string headers;
  // An empty text and nullptr both send no Cookie line; they differ only in whether the engine
  // gets a text to write back to.
  const char* cookies;  // nullptr: not given
  bool addDefaultHeaders;
  std::vector<std::string> expectedLines;  // "{url}" stands for the request URL
};

// The cases fix the order of the block: the default agent if the caller has none, the caller's
// lines, the remaining defaults, then the content type of a POST or the cookie line. A default is
// dropped when the caller names the same header in any letter case: "user-agent: Station/2" goes
// out as "User-Agent: Station/2" and suppresses the default agent. Turning the defaults off still
// leaves the agent line.
TEST(HttpRequestInet, SendsItsOwnHeaderBlock) {
  const std::vector<HeaderCase> cases = {
      {"plain GET", HttpMethod::get, "", nullptr, true,
       {defaultAgentLine, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn"}},
      {"with cookies", HttpMethod::get, "", "a=1", true,
       {defaultAgentLine, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", "Cookie: a=1"}},
      {"post gets a content type", HttpMethod::post, "", "", true,
       {defaultAgentLine, "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded"}},
      {"caller's agent is the only agent", HttpMethod::get, "user-agent: Station/2\r\nReferer: r", nullptr, true,
       {"User-Agent: Station/2", "Referer: r", "Accept: */*", "Accept-Language: zh-cn"}},
      {"keep-alive line stays", HttpMethod::get, "Connection: keep-alive", nullptr, false,
       {defaultAgentLine, "Connection: keep-alive"}},
      {"cookie line added even without defaults", HttpMethod::get, "Cookie: mine=1", "a=1", false,
       {defaultAgentLine, "Cookie: mine=1", "Cookie: a=1"}},
      {"cookie text that is a whole line", HttpMethod::get, "", "Cookie: a=1", false, {defaultAgentLine, "Cookie: a=1"}},
      {"unknown method is a GET", static_cast<HttpMethod>(12), "", nullptr, false, {defaultAgentLine}},
  };
  RawTcpListener server(answer(httpReply("200 OK", "page")));
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine takes a pointer and may rewrite the text, so each case works on its own copy that
    // outlives the call.
    Text cookies = c.cookies ? c.cookies : "";
    InetRequest request;
    request.url = server.url("/list?ac=1");
    request.method = c.method;
    request.headers = c.headers;
    request.cookies = c.cookies ? &cookies : nullptr;
    request.addDefaultHeaders = c.addDefaultHeaders;
    // The listener serves all cases and its count keeps growing, so a case is judged by the
    // difference. Without the check for exactly one more request, back() could return the request
    // of the previous case.
    const size_t before = server.requestCount();
    EXPECT_EQ(httpRequestInet(request), "page");
    ASSERT_EQ(server.requestCount(), before + 1);
    const ReceivedRequest received = server.requests().back();
    std::vector<std::string> expected = c.expectedLines;
    // The listener's port is known only at run time, so the table holds a placeholder that is
    // filled in here.
    for (std::string& line : expected) {
      if (line == "Referer: {url}") line = "Referer: " + request.url;
    }
    EXPECT_EQ(sentLines(received), expected);
    // Only post maps to POST, so the out-of-range method value 12 is expected to go out as GET.
    EXPECT_EQ(received.requestLine(), std::string(c.method == HttpMethod::post ? "POST" : "GET") + " /list?ac=1 HTTP/1.1");
  }
}

// An address that starts with host and port is requested over http, and one that ends after the
// port asks for "/".
TEST(HttpRequestInet, UrlWithoutSchemeOrPath) {
  RawTcpListener server(answer(httpReply("200 OK", "x")));
  struct Case {
    std::string url;
    const char* expectedLine;
  } cases[] = {
      {server.hostPort() + "/Api.php?ac=List", "GET /Api.php?ac=List HTTP/1.1"},
      {"http://" + server.hostPort(), "GET / HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    InetRequest request;
    request.url = c.url;
    EXPECT_EQ(httpRequestInet(request), "x");
    const ReceivedRequest received = server.requests().back();
    EXPECT_EQ(received.requestLine(), c.expectedLine);
    // Index 2 is the line after the agent and Accept. The Referer repeats the address as the
    // caller wrote it, with no scheme or slash added.
    EXPECT_EQ(sentLines(received)[2], "Referer: " + c.url);
  }
}

// The cookie text is both input and output. A reply cookie loses its attributes and goes in front
// of what was sent, so "a=1" and "b=2; path=/" become "b=2; a=1".
TEST(HttpRequestInet, CookieRules) {
  RawTcpListener server(answer(httpReply("200 OK", "ok", "Set-Cookie: b=2; path=/\r\n")));
  InetRequest request;
  request.url = server.url("/c");
  InetReply reply;

  Text cookies = "a=1";
  request.cookies = &cookies;
  httpRequestInet(request, &reply);
  EXPECT_EQ(cookies, "b=2; a=1");
  EXPECT_EQ(reply.responseCookies, "b=2; a=1");
  EXPECT_TRUE(reply.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));

  // Given, even empty, means merged.
  Text empty;
  request.cookies = &empty;
  httpRequestInet(request, &reply);
  EXPECT_EQ(empty, "b=2");

  // With no caller text there is nothing to merge into, so the reply reports just the server's
  // cookie.
  request.cookies = nullptr;
  httpRequestInet(request, &reply);
  EXPECT_EQ(reply.responseCookies, "b=2");

  cookies = "a=1";
  request.cookies = &cookies;
  // With merging off the caller's text stays as it was, and responseCookies holds the new cookie
  // alone instead of the combined list.
  request.mergeReplyCookies = false;
  httpRequestInet(request, &reply);
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(reply.responseCookies, "b=2");
}

// When the header block is too large, all of it is given up, including the Set-Cookie line that
// stands before the filler. The body is still delivered.
TEST(HttpRequestInet, OversizedHeaderBlockGivesNoCookiesButTheBody) {
  // The line is 5012 bytes long: 10 for the name and separator, 5000 of filler and 2 for the line
  // end.
  const std::string filler = "X-Filler: " + std::string(5000, 'f') + "\r\n";
  RawTcpListener server(answer(httpReply("200 OK", "body", "Set-Cookie: b=2; path=/\r\n" + filler)));
  Text cookies = "a=1";
  InetRequest request;
  request.url = server.url("/big");
  request.cookies = &cookies;
  InetReply reply;
  EXPECT_EQ(httpRequestInet(request, &reply), "body");
  EXPECT_EQ(reply.responseHeaders, "");
  // Merging with no reply cookies leaves the sent ones, so this is "a=1" and not empty.
  EXPECT_EQ(reply.responseCookies, "a=1");
  EXPECT_EQ(cookies, "a=1");
}

// The cookie text is tidied even when no reply arrives: the leading blank and the trailing "; "
// go, which leaves "a=1".
TEST(HttpRequestInet, UnreachableHostGivesEmptyBytesAndStillCleansCookies) {
  Text cookies = " a=1; ";
  InetRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(test_http::closedPort()) + "/";
  request.cookies = &cookies;
  request.connectTimeoutSeconds = 10;
  EXPECT_EQ(httpRequestInet(request), "");
  EXPECT_EQ(cookies, "a=1");

  // The .invalid domain is reserved and never resolves, so this call fails at name lookup, while
  // the one above fails at connecting.
  request.url = "http://nonexistent.invalid/";
  EXPECT_EQ(httpRequestInet(request), "");
}

// What arrived before the stall is returned as the body, with no sign that it is incomplete.
TEST(HttpRequestInet, StalledReplyIsAbandonedAfterTheStallLimit) {
  RawTcpListener server([](Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    // Promises 1000 bytes and sends 10, so the client has to keep waiting. For "/silent" not even
    // a status line is sent.
    if (request.target() == "/half") connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
    connection.pause(60);
  });
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/silent", ""}, {"/half", "first part"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InetRequest request;
    request.url = server.url(c.path);
    request.stallSeconds = 2;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(httpRequestInet(request), c.expected);
    // The bound lies well above the 2 second stall limit and well below the server's pause of 60,
    // so slow machines pass but waiting for the server to give up does not.
    EXPECT_LT(secondsSince(started), 20);
  }
}

// Covers both effects of the switch: a call that is already blocked returns empty, and a call made
// while the switch is on returns empty without reaching the server.
TEST(HttpRequestInet, StopSwitchEndsATransferInFlightAndRefusesNewOnes) {
  RawTcpListener server([](Connection& connection) {
    ReceivedRequest request;
    if (connection.readRequest(request)) connection.pause(60);
  });
  InetRequest request;
  request.url = server.url("/wait");
  // The main thread blocks inside httpRequestInet, so the switch has to be thrown from a second
  // thread, half a second later to let the request get under way.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancelAllTransfers(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(httpRequestInet(request), "");
  // Joined before anything that could leave the test, because destroying a thread that is still
  // joinable ends the process.
  stopper.join();
  EXPECT_LT(secondsSince(started), 15);

  const size_t before = server.requestCount();
  EXPECT_EQ(httpRequestInet(request), "");
  EXPECT_EQ(server.requestCount(), before);
  // The switch names no request and stays on until cleared, so later tests in this process would
  // be refused without this line. The checks above are EXPECTs, which do not return early, so it
  // is reached even when one fails.
  cancelAllTransfers(false);
}

// Unlike a stalled reply, an oversized one yields nothing at all rather than the part received so
// far.
TEST(HttpRequestInet, ReplyAboveTheSizeBoundIsAbandoned) {
  RawTcpListener server([](Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(maxReplyBytes + 1) + "\r\n\r\n");
    const std::string block(1 << 20, 'z');
    // The "<=" makes the total exceed the bound even when the bound is a multiple of the block:
    // with a bound of 2 MiB, three blocks of 1 MiB go out.
    for (size_t sent = 0; sent <= maxReplyBytes; sent += block.size()) connection.send(block);
  });
  InetRequest request;
  request.url = server.url("/huge");
  EXPECT_EQ(httpRequestInet(request), "");
}

TEST(HttpRequestInet, ProxyForms) {
  // A SOCKS4 proxy that checks the handshake and then serves the page itself.
  RawTcpListener socks([](Connection& connection) {
    std::string handshake, userIdByte;
    if (!connection.readExactly(8, handshake) || handshake[0] != 4 || handshake[1] != 1) return;
    // The user id has no length field and ends with a zero byte. Reading it byte by byte keeps the
    // HTTP request that follows from being swallowed.
    do {
      if (!connection.readExactly(1, userIdByte)) return;
    } while (userIdByte[0] != '\0');
    // The port comes high byte first: 8081 arrives as 0x1F 0x91, and 31 * 256 + 145 = 8081.
    // Without the casts 0x91 could be sign-extended and turn the result negative.
    const int port = (static_cast<unsigned char>(handshake[2]) << 8) | static_cast<unsigned char>(handshake[3]);
    // Grants the connection and echoes port and address. The explicit length is needed because the
    // text begins with a zero byte.
    connection.send(std::string("\0\x5A", 2) + handshake.substr(2, 6));
    ReceivedRequest request;
    if (connection.readRequest(request)) connection.send(httpReply("200 OK", "socks to " + std::to_string(port)));
  });
  RawTcpListener httpProxy(answer(httpReply("200 OK", "via proxy")));

  InetRequest request;
  // Nothing has to listen on port 8081, since both proxies answer the request themselves.
  request.url = "http://127.0.0.1:8081/page";
  request.proxy = socks.hostPort();
  request.socksProxy = true;
  EXPECT_EQ(httpRequestInet(request), "socks to 8081");
  EXPECT_EQ(socks.requests().back().requestLine(), "GET /page HTTP/1.1");

  request.proxy = httpProxy.hostPort();
  request.socksProxy = false;
  EXPECT_EQ(httpRequestInet(request), "via proxy");
  // An HTTP proxy is sent the whole address in the request line, while through SOCKS the server
  // sees just the path, as on a direct connection.
  EXPECT_EQ(httpProxy.requests().back().requestLine(), "GET http://127.0.0.1:8081/page HTTP/1.1");
}

TEST(HttpRequestInet, RedirectsCrossBetweenHttpAndHttpsBothWays) {
  // The servers are built from the end of each redirect chain backwards, because a Location header
  // needs the final port of its target.
  RawTcpListener plain(answer(httpReply("200 OK", "plain again")));
  test_http::TlsTestServer toPlain(httpReply("302 Found", "", "Location: " + plain.url("/back") + "\r\n"));
  test_http::TlsTestServer statusPage;
  if (!toPlain.running() || !statusPage.running()) GTEST_SKIP() << "openssl command not available";
  RawTcpListener toSecure(answer(httpReply("302 Found", "", "Location: " + statusPage.url("/") + "\r\n")));

  InetRequest request;
  request.url = toSecure.url("/up");
  request.connectTimeoutSeconds = 10;
  // The certificate is still checked on the hop to https.
  EXPECT_EQ(httpRequestInet(request), "");

  // The same request that just failed succeeds once this certificate is trusted, which shows that
  // the check, and not the redirect, stopped it.
  test_http::TrustedCertificates trust(statusPage.certificateFile());
  EXPECT_NE(httpRequestInet(request), "");

  // In the downward direction the https server is the first hop and has its own certificate, so
  // that one must be trusted as well.
  test_http::TrustedCertificates trustOther(toPlain.certificateFile());
  request.url = toPlain.url("/down");
  EXPECT_EQ(httpRequestInet(request), "plain again");
  EXPECT_EQ(plain.requests().back().target(), "/back");
}

// An HTTP server on 127.0.0.1 that keeps the Authorization header each path
// was asked with; "/go" redirects to `redirectTo`, when set, then to "/admin.php".
class GateServer {
 public:
  explicit GateServer(std::string redirectTo = {}) {
    // The handler captures this, so the object must stay where it was built; that is why copying
    // is deleted. It calls url() when a request arrives, by which time port_ is set.
    server_.Get(".*", [this, redirectTo](const httplib::Request& request, httplib::Response& response) {
      {
        // Requests are handled on the server's threads while the test thread reads the map, so
        // both sides take the lock.
        std::lock_guard lock(mutex_);
        // A request without the header is stored as an empty text, and a later request for the
        // same path replaces the earlier entry.
        authorization_[request.path] = request.get_header_value("Authorization");
      }
      if (request.path == "/go") response.set_redirect(redirectTo.empty() ? url("/admin.php") : redirectTo);
      else response.set_content("at " + request.path, "text/plain");
    });
    // Binding before the thread starts means port_ is final when the constructor returns, so url()
    // can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~GateServer() {
    // listen_after_bind returns only after stop, so joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  GateServer(const GateServer&) = delete;
  GateServer& operator=(const GateServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // nullopt: the path was never asked for.
  std::optional<std::string> authorization(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = authorization_.find(path);
    return found == authorization_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> authorization_;
};

// A gate password with "@", ":" and "%" in it, written into the address as
// an operator writes it, reaches the server through either engine, follows a
// redirect within the origin and never leaves it.
TEST(GateCredentials, BothEnginesSendTheAddressCredentialsToItsOriginOnly) {
  GateServer elsewhere;
  GateServer gate(elsewhere.url("/landing"));
  GateServer sameOrigin;  // its "/go" leads to its own "/admin.php"
  const std::string basic = "Basic Z2F0ZTpwQHNzOnclcmQ=";  // "gate:p@ss:w%rd"

  const auto withGate = [](GateServer& server, const std::string& path) {
    return "http://gate:p%40ss%3Aw%25rd@" + server.url(path).substr(std::string("http://").size());
  };
  const auto send = [](bool inetEngine, const std::string& address) {
    AddressCredentials credentials;
    const Text url = withoutCredentials(address, &credentials);
    if (inetEngine) {
      InetRequest request;
      request.url = url;
      request.serverUser = credentials.user;
      request.serverPassword = credentials.password;
      return Text(httpRequestInet(request));
    }
    HttpRequest request;
    request.url = url;
    request.serverUser = credentials.user;
    request.serverPassword = credentials.password;
    return httpRequest(request);
  };

  for (const bool inetEngine : {false, true}) {
    SCOPED_TRACE(inetEngine ? "second engine" : "first engine");
    EXPECT_EQ(send(inetEngine, withGate(gate, "/admin.php")), "at /admin.php");
    EXPECT_EQ(gate.authorization("/admin.php"), basic);

    // To another origin (another port of the same host) the header stays home.
    EXPECT_EQ(send(inetEngine, withGate(gate, "/go")), "at /landing");
    EXPECT_EQ(gate.authorization("/go"), basic);
    EXPECT_EQ(elsewhere.authorization("/landing"), "");

    // Within the origin it follows, as the admin entry's redirect to its
    // sign-in page needs.
    EXPECT_EQ(send(inetEngine, withGate(sameOrigin, "/go")), "at /admin.php");
    EXPECT_EQ(sameOrigin.authorization("/admin.php"), basic);

    // A token alone (an empty user) goes as the address gives it.
    EXPECT_EQ(send(inetEngine, "http://:tok%40en@" + gate.url("/admin.php").substr(7)), "at /admin.php");
    EXPECT_EQ(gate.authorization("/admin.php"), "Basic OnRva0Blbg==");  // ":tok@en"

    // Without credentials in the address none are sent.
    EXPECT_EQ(send(inetEngine, gate.url("/admin.php")), "at /admin.php");
    EXPECT_EQ(gate.authorization("/admin.php"), "");
  }
}

}  // namespace
