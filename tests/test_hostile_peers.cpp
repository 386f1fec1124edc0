// Both request engines, the admin client and a site run against servers that
// misbehave on purpose: resets mid-body, trickles, huge bodies, broken and
// endless header blocks, floods of cookies, a certificate for another name,
// redirect loops and broken encodings. Every case must end in a clear
// failure within its limits, without a crash and without unbounded memory.
// The engines are called as a site run calls them, over a kept connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>

#include "cms/cms_admin_client.h"
#include "http/cookies.h"
#include "http/http_request.h"
#include "http/http_request_inet.h"
#include "text/text_convert.h"
#include "pipeline/site_run.h"
#include "raw_tcp_listener.h"
#include "recording_host.h"
#include "test_platform.h"
#include "tls_test_server.h"

namespace vexor {
namespace {

using test_http::Connection;
using test_http::httpReply;
using test_http::RawTcpListener;
using test_http::ReceivedRequest;

// Short limits so every stall ends within seconds.
constexpr int limitSeconds = 2;
// Slack for a loaded machine and the sanitizers on top of the limits.
constexpr double boundSeconds = 25;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process so far.
// A text of the system: no zero byte and no character cut in half at the end.
bool wellFormedText(const Text& text) {
  std::size_t at = 0;
  while (at < text.size()) at += static_cast<unsigned char>(text[at]) >= 0x80 ? 2 : 1;
  return at == text.size() && text.find('\0') == Text::npos;
}

// One kept connection for the engine calls of a test, as a run has.
ConnectionKeeper& keptConnection() {
  static ConnectionKeeper keeper(true);
  return keeper;
}

struct FirstEngineResult {
  Text text;
  HttpReply reply;
  double seconds = 0;
};

FirstEngineResult viaFirstEngine(const std::string& url, Text* cookies = nullptr) {
  FirstEngineResult result;
  HttpRequest request;
  request.url = url;
  request.cookies = cookies;
  request.timeoutSeconds = limitSeconds;
  request.connections = &keptConnection();
  const auto started = std::chrono::steady_clock::now();
  result.text = httpRequest(request, &result.reply);
  result.seconds = secondsSince(started);
  return result;
}

struct SecondEngineResult {
  Bytes bytes;
  InetReply reply;
  double seconds = 0;
};

SecondEngineResult viaSecondEngine(const std::string& url, Text* cookies = nullptr) {
  SecondEngineResult result;
  InetRequest request;
  request.url = url;
  request.cookies = cookies;
  request.connectTimeoutSeconds = limitSeconds;
  request.stallSeconds = limitSeconds;
  request.connections = &keptConnection();
  const auto started = std::chrono::steady_clock::now();
  result.bytes = httpRequestInet(request, &result.reply);
  result.seconds = secondsSince(started);
  return result;
}

const char* const stationUrl = "http://station.test/api.php/provide/vod/";

// The source list a signed-in client reads before it collects: one source,
// so the collection request itself reaches the hostile part.
std::string sourceListPage() {
  return httpReply("200 OK",
                   "<meta charset=\"utf-8\"><a href=\"/admin.php/admin/collect/api.html?ac=list&cjflag=0a1b&cjurl=" +
                       std::string(stationUrl) + "\" title=\"进入资源库\">【站A】" + stationUrl + "</a>",
                   "Content-Type: text/html\r\n");
}

// A CMS that lists its sources properly and misbehaves on every other request.
RawTcpListener::ConnectionHandler hostileCms(std::function<void(Connection&)> misbehave) {
  return [misbehave = std::move(misbehave)](Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    if (request.target().find("/admin/collect/index.html") != std::string::npos) {
      connection.send(sourceListPage());
      return;
    }
    misbehave(connection);
  };
}

struct AdminResult {
  bool signedIn = false;
  int collection = 0;
  Text collectionError;
  double seconds = 0;
};

// Signs in, then collects one page as a signed-in client would.
AdminResult viaAdminClient(const RawTcpListener& server) {
  AdminResult result;
  const auto started = std::chrono::steady_clock::now();
  CmsAdminClient client;
  result.signedIn = client.login(server.url("/admin.php"), "admin", "secret");
  client.baseUrl = server.url("/admin.php");
  result.collection = client.runCollection(stationUrl, 0, 1, result.collectionError);
  result.seconds = secondsSince(started);
  return result;
}

// A whole site run against the server: the log must say the sign-in failed.
std::vector<std::string> siteRunLog(const std::string& adminUrl) {
  SiteRecord site{utf8ToText("敌站"), adminUrl, "admin", "secret", 0, 0, "0#0"};
  testing::RecordingHost host({site});
  RunControl control;
  control.runningFlag = 1;
  Presets presets;
  presets.resourceStations = {{utf8ToText("站A"), stationUrl}};
  runSite(0, host, control, presets);
  EXPECT_EQ(control.changeRunningCount(0), 0);
  return host.logLines();
}

void expectSignInFailureLogged(const std::string& adminUrl) {
  EXPECT_THAT(siteRunLog(adminUrl), ::testing::Contains(::testing::EndsWith("敌站，登录失败！")));
}

// The admin client fails sign-in and collection with its own texts.
void expectAdminClientFails(const RawTcpListener& server) {
  const AdminResult admin = viaAdminClient(server);
  EXPECT_FALSE(admin.signedIn);
  EXPECT_EQ(admin.collection, -1);
  EXPECT_EQ(textToUtf8(admin.collectionError), "采集返回数据无效！");
  EXPECT_LT(admin.seconds, boundSeconds);
}

TEST(HostilePeers, ResetInTheMiddleOfABody) {
  const std::string part(100'000, 'x');
  RawTcpListener server(hostileCms([&part](Connection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + part);
    connection.pause(0.5);  // let the part arrive before the reset
    connection.reset();
  }));

  const FirstEngineResult first = viaFirstEngine(server.url("/page"));
  EXPECT_EQ(textToUtf8(first.reply.status), "713 读取数据失败!");
  EXPECT_TRUE(part.starts_with(first.reply.rawBody));
  EXPECT_EQ(first.text, first.reply.rawBody);
  EXPECT_LT(first.seconds, boundSeconds);

  const SecondEngineResult second = viaSecondEngine(server.url("/page"));
  EXPECT_TRUE(part.starts_with(second.bytes));
  EXPECT_LT(second.seconds, boundSeconds);

  expectAdminClientFails(server);
  expectSignInFailureLogged(server.url("/admin.php"));
}

// Peers that keep a transfer alive with a byte now and then for up to a
// minute. One byte every three seconds is under the stall rule and must end
// soon after the limit; one byte a second sits right at it, and curl's speed
// sampling ends it within seconds too, well before the peer would finish.
TEST(HostilePeers, TricklingPeers) {
  // A byte every three seconds is under either engine's 1 byte/s floor, so
  // both give up after their stall limit.
  RawTcpListener slow([](Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n");
    for (int sent = 0; sent < 20 && connection.send("t"); ++sent) connection.pause(3);
  });
  const FirstEngineResult first = viaFirstEngine(slow.url("/trickle"));
  EXPECT_LT(first.seconds, boundSeconds);
  EXPECT_EQ(textToUtf8(first.reply.status), "713 读取数据失败!");
  const SecondEngineResult second = viaSecondEngine(slow.url("/trickle"));
  EXPECT_LT(second.seconds, boundSeconds);
  EXPECT_LT(second.bytes.size(), 60u);
  std::printf("one byte every three seconds: first engine gave up after %.1f s, second after %.1f s (limit %d s)\n",
              first.seconds, second.seconds, limitSeconds);
}

// A byte a second sits right on the stall floor, so whether the stall check
// fires is down to scheduling; a total limit ends such a reply all the same.
TEST(HostilePeers, ATotalLimitEndsAPeerTricklingAtTheStallFloor) {
  RawTcpListener steady([](Connection& connection) {
    ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n");
    for (int sent = 0; sent < 60 && connection.send("t"); ++sent) connection.pause(1);
  });
  HttpRequest request;
  request.url = steady.url("/trickle");
  request.timeoutSeconds = limitSeconds;
  request.totalSeconds = 4;
  HttpReply reply;
  const auto started = std::chrono::steady_clock::now();
  httpRequest(request, &reply);
  EXPECT_LT(secondsSince(started), boundSeconds);
  EXPECT_EQ(textToUtf8(reply.status), "713 读取数据失败!");
}

// Heap bytes in use through operator new, and their peak: what the engines
// hold for a reply, whatever the allocator keeps from the system.
std::atomic<std::size_t> liveHeapBytes = 0, peakHeapBytes = 0;

// Heap a call adds at its peak; it must give back what it took.
std::size_t peakGrowthOf(const std::function<void()>& call) {
  const std::size_t before = liveHeapBytes;
  peakHeapBytes = before;
  call();
  EXPECT_LT(liveHeapBytes.load(), before + (4u << 20)) << "heap kept after the call";
  return peakHeapBytes - before;
}

// 200 MiB without a length: abandoned at the size bound and the server never
// gets to send it all. Each transfer's peak heap is a small multiple of the
// bound, not of the body (a string doubling its way towards 64 MiB holds its
// 60 MiB and a fresh 120 MiB for a moment), and nothing stays reserved
// afterwards by the replies still in hand.
TEST(HostilePeers, BodyOf200MiB) {
  constexpr std::size_t bodyBytes = 200u << 20;
  std::atomic<std::size_t> mostSent = 0;
  RawTcpListener server(hostileCms([&mostSent](Connection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string block(1 << 20, 'z');
    std::size_t sent = 0;
    while (sent < bodyBytes && connection.send(block)) sent += block.size();
    mostSent = std::max<std::size_t>(mostSent, sent);
  }));

  FirstEngineResult first;
  SecondEngineResult second;
  CmsAdminClient client;
  Text collectionError;
  const std::size_t growth = std::max({
      peakGrowthOf([&] { first = viaFirstEngine(server.url("/huge")); }),
      peakGrowthOf([&] { second = viaSecondEngine(server.url("/huge")); }),
      peakGrowthOf([&] { EXPECT_FALSE(client.login(server.url("/admin.php"), "admin", "secret")); }),
      peakGrowthOf([&] { EXPECT_EQ(client.runCollection(stationUrl, 0, 1, collectionError), -1); }),
  });
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(first.reply.rawBody, "");
  EXPECT_EQ(textToUtf8(first.reply.status), "713 读取数据失败!");
  EXPECT_EQ(second.bytes, "");
  EXPECT_EQ(textToUtf8(collectionError), "采集返回数据无效！");
  EXPECT_LT(growth, 4 * maxReplyBytes);
  EXPECT_LT(mostSent.load(), bodyBytes);
  std::printf("200 MiB body: abandoned after %zu MiB sent, peak heap grew %zu MiB\n", mostSent >> 20,
              growth >> 20);
}

TEST(HostilePeers, GarbageAndOversizedHeaderBlocks) {
  const std::string longLine = "X-Long: " + std::string(1 << 20, 'h') + "\r\n";
  std::string manyLines;
  for (int i = 0; i < 30'000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"not HTTP at all", std::string("\x16\x03\x01\x00\xff garbage\xfe\r\n\r\nbody", 22)},
      {"status line without a code", "HTTP/1.1 OK\r\nContent-Length: 4\r\n\r\nbody"},
      {"lines without colons and binary bytes",
       std::string("HTTP/1.1 200 OK\r\n\x01\x02\xff no colon\r\n: no name\r\nX-Zero: a\0b\r\n"
                   "Content-Length: 4\r\n\r\nbody", 79)},
      {"one header line of 1 MiB", "HTTP/1.1 200 OK\r\n" + longLine + "Content-Length: 4\r\n\r\nbody"},
      {"a block of 30000 lines", "HTTP/1.1 200 OK\r\n" + manyLines + "Content-Length: 4\r\n\r\nbody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpListener server(hostileCms([&c](Connection& connection) { connection.send(c.reply); }));
    const FirstEngineResult first = viaFirstEngine(server.url("/junk"));
    EXPECT_LT(first.seconds, boundSeconds);
    EXPECT_TRUE(wellFormedText(first.reply.responseHeaders));
    // Either the body of a reply curl could make sense of, or a numbered failure.
    if (first.reply.status.rfind("7", 0) == 0)
      EXPECT_EQ(first.text, "") << textToUtf8(first.reply.status);
    else
      EXPECT_EQ(first.text, "body") << textToUtf8(first.reply.status);
    const SecondEngineResult second = viaSecondEngine(server.url("/junk"));
    EXPECT_LT(second.seconds, boundSeconds);
    EXPECT_THAT(second.bytes, ::testing::AnyOf("", "body"));
    expectAdminClientFails(server);
  }
}

// Header lines without end, as fast as the connection takes them.
TEST(HostilePeers, EndlessHeaderBlock) {
  std::atomic<std::size_t> mostSent = 0;
  RawTcpListener server(hostileCms([&mostSent](Connection& connection) {
    std::string lines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 10'000; ++i) lines += "X-More: " + std::string(90, 'm') + "\r\n";
    std::size_t sent = 0;
    while (sent < (1u << 30) && connection.send(lines)) sent += lines.size();
    mostSent = std::max<std::size_t>(mostSent, sent);
  }));
  FirstEngineResult first;
  SecondEngineResult second;
  const std::size_t growth = std::max({
      peakGrowthOf([&] { first = viaFirstEngine(server.url("/headers")); }),
      peakGrowthOf([&] { second = viaSecondEngine(server.url("/headers")); }),
      peakGrowthOf([&] { expectAdminClientFails(server); }),
  });
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(first.reply.status.rfind("7", 0), 0u);
  EXPECT_LT(first.seconds, boundSeconds);
  EXPECT_EQ(second.bytes, "");
  EXPECT_LT(second.seconds, boundSeconds);
  // The server offers a gigabyte of header lines.
  EXPECT_LT(mostSent.load(), 1u << 30);
  EXPECT_LT(growth, 64u << 20);
  std::printf("endless header block: dropped after %zu MiB, peak heap grew %zu MiB\n", mostSent >> 20,
              growth >> 20);
}

// Thousands of cookies in one reply (kept under curl's own bound on a
// header block, which the endless block above runs into), a third of them
// setting one name again and again.
TEST(HostilePeers, ThousandsOfSetCookieLines) {
  std::string lines;
  for (int i = 0; i < 4000; ++i) lines += "Set-Cookie: c" + std::to_string(i) + "=v" + std::to_string(i) + "; path=/\r\n";
  for (int i = 0; i < 2000; ++i) lines += "Set-Cookie: same=" + std::to_string(i) + "; path=/\r\n";
  const std::string signedIn = "{\"code\":1,\"msg\":\"登录成功\"}";
  RawTcpListener server([&](const ReceivedRequest&) { return httpReply("200 OK", signedIn, lines); });

  const auto itemsNamed = [](const Text& cookies, const std::string& name) {
    int count = 0;
    for (const Text& item : splitText(cookies, "; ")) count += cookieName(item) == name;
    return count;
  };
  Text jar = "a=1; c7=old";
  const FirstEngineResult first = viaFirstEngine(server.url("/cookies"), &jar);
  EXPECT_LT(first.seconds, boundSeconds);
  EXPECT_EQ(first.reply.status, "200 OK");
  EXPECT_EQ(first.text, signedIn);  // no charset named: the bytes as they came
  for (const char* name : {"c0", "c7", "c3999", "a"}) EXPECT_EQ(itemsNamed(jar, name), 1) << name;
  EXPECT_THAT(splitText(jar, "; "), ::testing::Contains("c7=v7"));

  // The second engine takes no cookies from a header block above 5000 bytes.
  Text inetJar = "a=1";
  const SecondEngineResult second = viaSecondEngine(server.url("/cookies"), &inetJar);
  EXPECT_LT(second.seconds, boundSeconds);
  EXPECT_EQ(second.bytes, signedIn);
  EXPECT_EQ(inetJar, "a=1");

  // Signed in with all of them, and a second sign-in starts from none.
  CmsAdminClient client;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.login(server.url("/admin.php"), "admin", "secret"));
  EXPECT_TRUE(client.login(server.url("/admin.php"), "admin", "secret"));
  EXPECT_LT(secondsSince(started), boundSeconds);
  EXPECT_EQ(itemsNamed(client.cookies, "c2500"), 1);
  EXPECT_EQ(itemsNamed(client.cookies, "a"), 0);
}

// A certificate made out for 127.0.0.1 only, reached by another name: refused
// although its issuer is trusted.
TEST(HostilePeers, CertificateForAnotherName) {
  if (vexor::testing::runningUnderWine()) GTEST_SKIP() << "Wine's Schannel accepts certificates Windows refuses";
  test_http::TlsTestServer tls;
  if (!tls.running()) GTEST_SKIP() << "openssl command not available";
  test_http::TrustedCertificates trusted(tls.certificateFile());
  ASSERT_NE(viaFirstEngine(tls.url("/")).text, "") << "the certificate is trusted for its own name";
  const std::string otherName = "https://localhost:" + std::to_string(tls.port());

  const FirstEngineResult first = viaFirstEngine(otherName + "/");
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(textToUtf8(first.reply.status), "711 发送请求失败!");
  EXPECT_EQ(viaSecondEngine(otherName + "/").bytes, "");
  CmsAdminClient client;
  EXPECT_FALSE(client.login(otherName + "/admin.php", "admin", "secret"));
  expectSignInFailureLogged(otherName + "/admin.php");
}

TEST(HostilePeers, RedirectLoopEnds) {
  RawTcpListener server([](const ReceivedRequest& request) {
    return httpReply("302 Found", "", "Location: " + request.target() + "\r\n");
  });
  const SecondEngineResult second = viaSecondEngine(server.url("/loop"));
  EXPECT_EQ(second.bytes, "");
  EXPECT_LT(second.seconds, boundSeconds);
  const std::size_t afterEngine = server.requestCount();
  EXPECT_LE(afterEngine, 11u);

  CmsAdminClient client;
  EXPECT_FALSE(client.login(server.url("/admin.php"), "admin", "secret"));
  EXPECT_LE(server.requestCount() - afterEngine, 11u);
  expectSignInFailureLogged(server.url("/admin.php"));
}

// Broken UTF-8 under a page that declares it, broken GBK under one that
// declares that, and broken bytes in the cookies: nothing crashes, converted
// texts come out well formed and the readable parts survive.
TEST(HostilePeers, InvalidGbkAndUtf8InEveryReply) {
  const std::string brokenUtf8 = "\xC0\xAF\x80\xED\xA0\x80\xF4\x90\x80\x80\xE7\x99";
  const std::string brokenGbk = "\x80\xFF\xFE\x81";
  struct Case {
    const char* name;
    std::string reply;
    bool converted;  // decoded from UTF-8 into GBK by the first engine
  } cases[] = {
      {"utf-8 page", httpReply("200 OK", "<meta charset=\"utf-8\"><p>" + brokenUtf8 + "登录成功" + brokenUtf8,
                               "Set-Cookie: s=" + brokenUtf8 + "\r\n"),
       true},
      {"gbk page", httpReply("200 OK", "<meta charset=\"gbk\"><p>" + brokenGbk + GBK("登录成功") + brokenGbk,
                             "Set-Cookie: s=" + brokenGbk + "\r\n"),
       false},
      {"no charset", httpReply("200 OK", brokenUtf8 + "登录成功" + brokenGbk, "Content-Type: text/html; charset=\xff\r\n"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpListener server(hostileCms([&c](Connection& connection) { connection.send(c.reply); }));
    Text jar = "a=1";
    const FirstEngineResult first = viaFirstEngine(server.url("/page"), &jar);
    EXPECT_EQ(first.reply.status, "200 OK");
    EXPECT_EQ(first.text.find('\0'), Text::npos);
    EXPECT_EQ(jar.find('\0'), Text::npos);
    if (c.converted) {
      EXPECT_TRUE(wellFormedText(first.text));
      EXPECT_THAT(textToUtf8(first.text), ::testing::HasSubstr("登录成功"));
    }

    const SecondEngineResult second = viaSecondEngine(server.url("/page"));
    EXPECT_EQ(second.bytes, c.reply.substr(c.reply.find("\r\n\r\n") + 4));

    const AdminResult admin = viaAdminClient(server);
    EXPECT_EQ(admin.collection, -1);
    EXPECT_EQ(textToUtf8(admin.collectionError), "采集返回数据无效！");
  }
}

}  // namespace
}  // namespace vexor

void* operator new(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  const std::size_t live = vexor::liveHeapBytes += vexor::testing::heapBlockSize(block);
  for (std::size_t peak = vexor::peakHeapBytes; live > peak && !vexor::peakHeapBytes.compare_exchange_weak(peak, live);) {
  }
  return block;
}
void operator delete(void* block) noexcept {
  if (!block) return;
  vexor::liveHeapBytes -= vexor::testing::heapBlockSize(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
