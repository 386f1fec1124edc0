#include "http/http_request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "raw_tcp_listener.h"
#include "tls_test_server.h"

namespace {

using namespace vexor;
using test_http::httpReply;
using test_http::RawTcpListener;
using test_http::ReceivedRequest;

// The default lines in the spelling the server must receive. The expected lists below keep them in
// this order, with the form type only for a post that names no content type of its own.
const std::string userAgentLine = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
const std::string acceptLine = "Accept: text/html, application/xhtml+xml, */*";
// Identity asks for an uncompressed body, so the bytes a server sends can be compared directly
// with rawBody.
const std::string encodingLine = "Accept-Encoding: identity";
const std::string languageLine = "Accept-Language: zh-cn";
const std::string formTypeLine = "Content-Type: application/x-www-form-urlencoded";
const std::string cacheLine = "Cache-Control: no-cache";

using test_http::answer;
using test_http::sentLines;

struct HeaderCase {
  const char* name;
  HttpMethod method;
  std::string headers;
  std::string cookies;
  // When false, none of the default lines may appear, so an empty expected list also catches lines
  // the HTTP library adds by itself.
  bool addDefaultHeaders;
  // Compared as a whole list: a missing, extra or reordered line fails the case.
  std::vector<std::string> expectedLines;
};

TEST(HttpRequest, SendsExactlyTheHeaderLinesOfTheBlockInOrder) {
  // The rows fix the merging rules. The caller's lines come first, then the defaults whose name
  // the caller did not use, then the cookie line. For example "user-agent: x" goes out as
  // "User-Agent: x" and suppresses the default user agent, while the other four defaults for a GET
  // still follow. A cookie line in the header block beats the separate cookie text, and a "Cookie:
  // " prefix in that text is not doubled.
  const std::vector<HeaderCase> cases = {
      {"plain GET", HttpMethod::get, "", "", true, {userAgentLine, acceptLine, encodingLine, languageLine, cacheLine}},
      {"form post with cookies",
       HttpMethod::post,
       "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nX-Requested-With: XMLHttpRequest",
       "a=1; b=2",
       true,
       {"Content-Type: application/x-www-form-urlencoded; charset=UTF-8", "X-Requested-With: XMLHttpRequest",
        userAgentLine, acceptLine, encodingLine, languageLine, cacheLine, "Cookie: a=1; b=2"}},
      {"lower-case line gets the default content type",
       HttpMethod::post,
       "x-requested-with: XMLHttpRequest",
       "",
       true,
       {"X-Requested-With: XMLHttpRequest", userAgentLine, acceptLine, encodingLine, languageLine, formTypeLine,
        cacheLine}},
      {"own user agent", HttpMethod::get, "user-agent: x", "", true,
       {"User-Agent: x", acceptLine, encodingLine, languageLine, cacheLine}},
      {"keep-alive line dropped", HttpMethod::get, "Connection: keep-alive\r\nX-Trace: 7", "", false, {"X-Trace: 7"}},
      {"cookie text given as a whole line", HttpMethod::get, "", "Cookie: a=1", false, {"Cookie: a=1"}},
      {"caller's cookie line wins", HttpMethod::get, "Cookie: mine=1", "a=1", false, {"Cookie: mine=1"}},
      {"no defaults, no extras from curl", HttpMethod::get, "", "", false, {}},
      {"no defaults, post", HttpMethod::post, "", "", false, {}},
  };
  RawTcpListener server(answer(httpReply("200 OK", "ok")));
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The request takes a pointer to a text it may change, so each case works on its own copy.
    Text cookies = c.cookies;
    HttpRequest request;
    request.url = server.url("/h");
    request.method = c.method;
    request.headers = c.headers;
    request.cookies = &cookies;
    request.addDefaultHeaders = c.addDefaultHeaders;
    const size_t before = server.requestCount();
    EXPECT_EQ(httpRequest(request), "ok");
    // An assertion that ends the test, because the next line reads the last recorded request.
    // Without exactly one new request that would be an earlier case's, or none at all.
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(sentLines(server.requests().back()), c.expectedLines);
  }
}

TEST(HttpRequest, SendsBodyBytesWholeWithoutWaitingForContinue) {
  // Two MiB is large enough for curl to want an "Expect: 100-continue" exchange by default, which
  // would delay the body when a server does not answer it.
  Bytes payload(2 << 20, 'x');
  // A zero byte near the start shows that the length comes from the byte buffer and not from a
  // search for a terminator.
  payload[10] = '\0';
  RawTcpListener server(answer(httpReply("200 OK", "stored")));
  HttpRequest request;
  request.url = server.url("/upload");
  request.method = HttpMethod::post;
  // Both bodies are set on purpose: bodyBytes wins whenever it is not empty.
  request.body = "ignored=1";
  request.bodyBytes = payload;
  EXPECT_EQ(httpRequest(request), "stored");
  ASSERT_EQ(server.requestCount(), 1u);
  const ReceivedRequest received = server.requests()[0];
  EXPECT_FALSE(received.hasHeader("Expect"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 2 MiB.
  EXPECT_TRUE(received.body == payload);

  // With the bytes cleared, the text body counts again on the same request object.
  request.bodyBytes.clear();
  request.body = "a=1&b=2";
  httpRequest(request);
  EXPECT_EQ(server.requests().back().body, "a=1&b=2");
}

TEST(HttpRequest, MethodAndRequestTarget) {
  // Makes a method value from a bare number. The rows with 9 and -1 expect such values to go out
  // as GET.
  const auto outside = [](int value) { return static_cast<HttpMethod>(value); };
  struct Case {
    HttpMethod method;
    const char* path;
    const char* expectedLine;
  } cases[] = {
      {HttpMethod::get, "/a?b=1", "GET /a?b=1 HTTP/1.1"}, {HttpMethod::post, "/p", "POST /p HTTP/1.1"},
      {HttpMethod::head, "/h", "HEAD /h HTTP/1.1"},       {HttpMethod::put, "/u", "PUT /u HTTP/1.1"},
      {HttpMethod::del, "/d", "DELETE /d HTTP/1.1"},      {HttpMethod::patch, "/x", "PATCH /x HTTP/1.1"},
      {outside(9), "/n", "GET /n HTTP/1.1"},              {outside(-1), "/m", "GET /m HTTP/1.1"},
      {HttpMethod::get, "", "GET / HTTP/1.1"},            {HttpMethod::get, "?q=1", "GET / HTTP/1.1"},
  };
  RawTcpListener server(answer(httpReply("200 OK", "")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedLine);
    HttpRequest request;
    // Joined by hand so that the path can be empty or lack its slash. Both "" and "?q=1" must
    // request "/", which means a query directly after the host is dropped.
    request.url = "http://" + server.hostPort() + c.path;
    request.method = c.method;
    HttpReply reply;
    httpRequest(request, &reply);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_EQ(server.requests().back().requestLine(), c.expectedLine);
  }
}

TEST(HttpRequest, MergesReplyCookiesIntoTheCallersText) {
  RawTcpListener server(answer(httpReply("200 OK", "in", "Set-Cookie: b=2; path=/\r\n")));
  HttpRequest request;
  request.url = server.url("/login");
  HttpReply reply;

  Text cookies = "a=1";
  request.cookies = &cookies;
  httpRequest(request, &reply);
  // The reply's cookie is placed in front of those the caller already had.
  EXPECT_EQ(cookies, "b=2; a=1");
  EXPECT_EQ(reply.responseCookies, "b=2; a=1");
  // The request left before the merge, so it carries only the old cookie.
  EXPECT_EQ(sentLines(server.requests().back()).back(), "Cookie: a=1");

  cookies = "a=1";
  // With merging off the caller's text stays as it was, and responseCookies holds only what this
  // reply set, without a=1.
  request.mergeReplyCookies = false;
  httpRequest(request, &reply);
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(reply.responseCookies, "b=2");

  // Sign-in: no cookie text yet, the reply's cookies come back on their own.
  Text none;
  request.cookies = &none;
  request.mergeReplyCookies = true;
  httpRequest(request, &reply);
  // An empty text is not filled even with merging on. A caller that signs in has to take its
  // cookies from responseCookies.
  EXPECT_EQ(none, "");
  EXPECT_EQ(reply.responseCookies, "b=2");
}

// Serves two hops that lead to a final page, and a target that redirects to itself. Each reply in
// the chain sets a cookie, so a test can tell which replies were taken into account. The final
// page repeats the request line it received, which reveals the method after the redirects.
RawTcpListener::ReplyHandler redirectChain() {
  return [](const ReceivedRequest& request) {
    const std::string target = request.target();
    if (target == "/start") return httpReply("302 Found", "moved", "Location: /middle\r\nSet-Cookie: hop=1; path=/\r\nX-Hop: 1\r\n");
    if (target == "/middle") return httpReply("301 Moved Permanently", "", "Location: /final\r\nSet-Cookie: hop=2; path=/\r\n");
    if (target == "/loop") return httpReply("302 Found", "", "Location: /loop\r\n");
    return httpReply("200 OK", "done:" + request.requestLine(), "Set-Cookie: final=9; path=/\r\n");
  };
}

TEST(HttpRequest, RedirectChainKeepsOnlyTheFinalReply) {
  RawTcpListener server(redirectChain());
  Text cookies = "a=1";
  HttpRequest request;
  request.url = server.url("/start");
  request.method = HttpMethod::post;
  request.body = "x=1";
  request.cookies = &cookies;
  HttpReply reply;
  // A POST answered by 302 continues as a GET.
  EXPECT_EQ(httpRequest(request, &reply), "done:GET /final HTTP/1.1");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_TRUE(reply.responseHeaders.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(reply.responseHeaders.find("X-Hop"), Text::npos);
  EXPECT_EQ(reply.location, "");
  // Cookies set by the two hops are not kept: neither hop=1 nor hop=2 shows up beside the final
  // reply's cookie.
  EXPECT_EQ(cookies, "final=9; a=1");
  // One request each for /start, /middle and /final.
  EXPECT_EQ(server.requestCount(), 3u);

  // The same address without following: the first reply is now the result, and location holds the
  // header value as sent, still relative.
  request.noRedirect = true;
  request.method = HttpMethod::get;
  EXPECT_EQ(httpRequest(request, &reply), "moved");
  EXPECT_EQ(reply.status, "302 Found");
  EXPECT_EQ(reply.location, "/middle");
}

// Running out of hops is not one of the numbered failures. The caller gets the last 302 as an
// ordinary reply and has to look at the status.
TEST(HttpRequest, RedirectLoopEndsWithTheLastRedirectReply) {
  RawTcpListener server(redirectChain());
  HttpRequest request;
  request.url = server.url("/loop");
  HttpReply reply;
  EXPECT_EQ(httpRequest(request, &reply), "");
  EXPECT_EQ(reply.status, "302 Found");
  EXPECT_EQ(server.requestCount(), 11u);  // the first request and ten hops
}

TEST(HttpRequest, DecodesByTheMetaCharsetNearThePageStart) {
  const std::string utf8Page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                               "</head><body>\xE6\x95\xB0\xE6\x8D\xAE</body></html>";
  // This page is already in the encoding of the returned text, so converting it would damage it.
  const std::string gbkPage = "<meta charset=\"gb2312\"><p>" + GBK("数据") + "</p>";
  // 1100 spaces push the tag past the 1024 bytes that are searched, so the page stays in UTF-8
  // although it declares its charset.
  const std::string lateMeta = std::string(1100, ' ') + "<meta charset=\"utf-8\">\xE6\x95\xB0";
  // Without a meta tag nothing is guessed from the bytes: UTF-8 JSON comes back as UTF-8, and the
  // caller must convert it.
  const std::string json = "{\"msg\":\"\xE6\x95\xB0\"}";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"utf-8 page", utf8Page, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                               "</head><body>" + GBK("数据") + "</body></html>"},
      {"gb2312 page left alone", gbkPage, gbkPage},
      {"charset beyond the first 1024 bytes", lateMeta, lateMeta},
      {"no meta tag", json, json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpListener server(answer(httpReply("200 OK", c.body, "Content-Type: text/html\r\n")));
    HttpRequest request;
    request.url = server.url("/page");
    HttpReply reply;
    EXPECT_EQ(httpRequest(request, &reply), c.expected);
    // rawBody keeps the bytes as received, whether or not the returned text was converted.
    EXPECT_EQ(reply.rawBody, c.body);
  }
}

TEST(HttpRequest, TextStopsAtAZeroByteButRawBodyIsWhole) {
  // The explicit length is needed, since a string built from the literal alone would end at the
  // zero byte and hold just "ab".
  const std::string body("ab\0cd", 5);
  RawTcpListener server(answer(httpReply("404 Not Found", body)));
  HttpRequest request;
  request.url = server.url("/missing");
  HttpReply reply;
  EXPECT_EQ(httpRequest(request, &reply), "ab");
  EXPECT_EQ(reply.rawBody, body);
  EXPECT_EQ(reply.status, "404 Not Found");  // an HTTP error status is a reply like any other
}

TEST(HttpRequest, FailuresGiveTheirNumberedTexts) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test_http::closedPort()) + "/";
  struct Case {
    std::string url;
    Text expectedStatus;
  } cases[] = {
      {refused, GBK("711 发送请求失败!")},
      {"http://nonexistent.invalid/", GBK("711 发送请求失败!")},
      {"not a url", GBK("701 解析URL地址失败!")},
      {"ftp://127.0.0.1/file", GBK("701 解析URL地址失败!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Text cookies = "a=1";
    HttpRequest request;
    request.url = c.url;
    request.cookies = &cookies;
    request.timeoutSeconds = 10;
    HttpReply reply;
    EXPECT_EQ(httpRequest(request, &reply), "");
    EXPECT_EQ(reply.status, c.expectedStatus);
    // A request that got no reply leaves the caller's cookies untouched.
    EXPECT_EQ(cookies, "a=1");
  }

  // This address refuses connections, which alone would give 711. Getting 710 shows that a bad
  // header block is reported before any connection is tried.
  HttpRequest broken;
  broken.url = refused;
  broken.headers = "no colon here";
  broken.normalizeNames = false;
  HttpReply reply;
  EXPECT_EQ(httpRequest(broken, &reply), "");
  EXPECT_EQ(reply.status, GBK("710 设置协议头失败!"));
}

TEST(HttpRequest, SilentServerTimesOutAfterTheGivenSeconds) {
  RawTcpListener server([](test_http::Connection& connection) {
    ReceivedRequest request;
    // Holding the connection open in silence makes this a timeout. The pause is longer than the 15
    // seconds allowed below, so the test passes only if the client gives up by itself.
    if (connection.readRequest(request)) connection.pause(30);
  });
  HttpRequest request;
  request.url = server.url("/slow");
  request.timeoutSeconds = 1;
  HttpReply reply;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(httpRequest(request, &reply), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(reply.status, GBK("712 服务器未响应!"));
}

// A byte now and then keeps the stall check quiet; the total limit still ends it.
TEST(HttpRequest, TricklingReplyEndsAtTheTotalLimit) {
  RawTcpListener server([](test_http::Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    // A hundred bytes at 0.2 seconds each would take about 20 seconds, well past the 5 allowed
    // below. The loop ends early once the client has gone and send fails.
    for (int i = 0; i < 100 && connection.send("x"); ++i) connection.pause(0.2);
  });
  HttpRequest request;
  request.url = server.url("/trickle");
  // Far longer than the 0.2 second gaps, so only totalSeconds can end this transfer in time.
  request.timeoutSeconds = 10;
  request.totalSeconds = 1;
  HttpReply reply;
  const auto started = std::chrono::steady_clock::now();
  httpRequest(request, &reply);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Which failure number is given is left open; the cut reply must just not pass for a success.
  EXPECT_NE(reply.status.substr(0, 3), "200");
}

TEST(HttpRequest, BrokenBodyKeepsWhatWasRead) {
  RawTcpListener server([](test_http::Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    // Seven of the promised 100 bytes are sent before the handler returns, so the body ends short.
    connection.send("HTTP/1.1 200 OK\r\nSet-Cookie: s=1; path=/\r\nContent-Length: 100\r\n\r\npartial");
  });
  Text cookies = "a=1";
  HttpRequest request;
  request.url = server.url("/cut");
  request.cookies = &cookies;
  HttpReply reply;
  EXPECT_EQ(httpRequest(request, &reply), "partial");
  EXPECT_EQ(reply.status, GBK("713 读取数据失败!"));
  EXPECT_EQ(reply.rawBody, "partial");
  // The header block had arrived complete, so its cookie is merged even though the body failed.
  EXPECT_EQ(cookies, "s=1; a=1");
}

TEST(HttpRequest, SendsBasicCredentialsToServerAndProxy) {
  RawTcpListener server(answer(httpReply("200 OK", "ok")));
  HttpRequest request;
  request.url = server.url("/secret");
  request.serverUser = "user";
  request.serverPassword = "pass";
  EXPECT_EQ(httpRequest(request), "ok");
  EXPECT_EQ(sentLines(server.requests().back()).front(), "Authorization: Basic dXNlcjpwYXNz");

  RawTcpListener elsewhere(answer(httpReply("200 OK", "elsewhere")));
  RawTcpListener redirecting(answer(httpReply("302 Found", "", "Location: " + elsewhere.url("/") + "\r\n")));
  request.url = redirecting.url("/go");
  EXPECT_EQ(httpRequest(request), "elsewhere");
  EXPECT_TRUE(redirecting.requests().back().hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere.requests().back().hasHeader("Authorization"));

  // Half a credential goes as given: a user alone, or a token alone.
  request.url = server.url("/secret");
  request.serverPassword = "";
  httpRequest(request);
  EXPECT_EQ(sentLines(server.requests().back()).front(), "Authorization: Basic dXNlcjo=");  // "user:"
  request.serverUser = "";
  request.serverPassword = "token";
  httpRequest(request);
  EXPECT_EQ(sentLines(server.requests().back()).front(), "Authorization: Basic OnRva2Vu");  // ":token"
  request.serverPassword = "";
  httpRequest(request);
  EXPECT_FALSE(server.requests().back().hasHeader("Authorization"));
  request.serverUser = "user";
  request.serverPassword = "pass";

  // Through a proxy the absolute URL goes to the proxy with its own credentials.
  RawTcpListener proxy(answer(httpReply("200 OK", "via proxy")));
  request.url = "http://origin.invalid/page?x=1";
  request.proxy = proxy.hostPort();
  request.proxyUser = "pu";
  request.proxyPassword = "pp";
  EXPECT_EQ(httpRequest(request), "via proxy");
  const ReceivedRequest received = proxy.requests().back();
  EXPECT_EQ(received.requestLine(), "GET http://origin.invalid/page?x=1 HTTP/1.1");
  EXPECT_TRUE(received.hasHeader("Proxy-Authorization"));
  EXPECT_FALSE(received.hasHeader("Proxy-Connection"));
}

TEST(HttpRequest, ProxyGivenForAnHttpAddressCarriesOnlyPlainHops) {
  test_http::TlsTestServer tls;
  if (!tls.running()) GTEST_SKIP() << "openssl command not available";
  test_http::TrustedCertificates trust(tls.certificateFile());
  RawTcpListener proxy(answer(httpReply("302 Found", "", "Location: " + tls.url("/") + "\r\n")));
  HttpRequest request;
  request.url = "http://origin.invalid/start";
  request.proxy = proxy.hostPort();
  request.timeoutSeconds = 10;
  HttpReply reply;
  // The text of the TLS server's page does not matter here, only that one arrived.
  EXPECT_NE(httpRequest(request, &reply), "");
  EXPECT_EQ(reply.status, "200 ok");
  ASSERT_EQ(proxy.requestCount(), 1u);  // the https hop went direct, not through a tunnel
  EXPECT_EQ(proxy.requests()[0].requestLine(), "GET http://origin.invalid/start HTTP/1.1");
}

TEST(HttpRequest, SelfSignedServerRefusedUntilItsCertificateIsTrusted) {
  if (vexor::testing::runningUnderWine()) GTEST_SKIP() << "Wine's Schannel accepts certificates Windows refuses";
  test_http::TlsTestServer tls;
  if (!tls.running()) GTEST_SKIP() << "openssl command not available";
  HttpRequest request;
  request.url = tls.url("/");
  request.timeoutSeconds = 10;
  HttpReply reply;
  EXPECT_EQ(httpRequest(request, &reply), "");
  EXPECT_EQ(reply.status, GBK("711 发送请求失败!"));

  // The request is the same as before, so the trust added here is the only reason the second call
  // succeeds. The refusal has to be checked first.
  test_http::TrustedCertificates trust(tls.certificateFile());
  EXPECT_NE(httpRequest(request, &reply), "");
  EXPECT_EQ(reply.status, "200 ok");
}

TEST(HttpRequest, RedirectFromHttpsToHttpIsNotFollowed) {
  // Started before the TLS server, whose fixed reply contains this server's address.
  RawTcpListener plain(answer(httpReply("200 OK", "downgraded")));
  test_http::TlsTestServer tls(httpReply("302 Found", "", "Location: " + plain.url("/target") + "\r\n"));
  if (!tls.running()) GTEST_SKIP() << "openssl command not available";
  test_http::TrustedCertificates trust(tls.certificateFile());
  HttpRequest request;
  request.url = tls.url("/");
  request.timeoutSeconds = 10;
  HttpReply reply;
  EXPECT_EQ(httpRequest(request, &reply), "");
  // The refused redirect is returned as the reply itself, with its target in location, so the
  // caller can see where it pointed. The zero count below shows that the plain server was never
  // contacted.
  EXPECT_EQ(reply.status, "302 Found");
  EXPECT_EQ(reply.location, plain.url("/target"));
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(HttpRequest, StopSwitchFailsNewRequestsAtOnce) {
  RawTcpListener server(answer(httpReply("200 OK", "ok")));
  HttpRequest request;
  request.url = server.url("/");
  HttpReply reply;
  // The switch belongs to no single request and stays on until it is turned off. The checks that
  // follow do not end the test on failure, so the line that turns it off is still reached and
  // later tests are not affected.
  cancelAllTransfers(true);
  EXPECT_EQ(httpRequest(request, &reply), "");
  EXPECT_EQ(reply.status, GBK("711 发送请求失败!"));
  cancelAllTransfers(false);
  EXPECT_EQ(httpRequest(request, &reply), "ok");
  // Only the second call reached the server; the stopped one failed before sending anything.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
