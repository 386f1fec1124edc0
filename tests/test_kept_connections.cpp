// Both request engines over a site run's kept connection, against a raw
// listener that counts the connections it accepts: requests share one
// connection; a server that closes or resets it between requests costs a new
// connection and nothing else (no failure, no request received twice); bad
// replies on a kept connection fail as they do on a connection of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cms/cms_admin_client.h"
#include "fake_cms.h"
#include "http/connection_keeper.h"
#include "http/http_request.h"
#include "http/http_request_inet.h"
#include "raw_tcp_listener.h"
#include "test_platform.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

using test_http::Connection;
using test_http::RawTcpListener;
using test_http::ReceivedRequest;

// A reply that leaves the connection open.
std::string keptReply(std::string_view body, std::string_view extraHeaderLines = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(extraHeaderLines) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The body each request is answered with: its method and target.
std::string answerFor(const ReceivedRequest& request) {
  return request.requestLine().substr(0, request.requestLine().rfind(' '));
}

// Serves every request on a connection in turn; after each reply, `after`
// may end the connection (returning false) as a server may between requests.
RawTcpListener::ConnectionHandler keepAliveServer(std::function<bool(Connection&)> after = {}) {
  return [after = std::move(after)](Connection& connection) {
    for (ReceivedRequest request; connection.readRequest(request);) {
      if (!connection.send(keptReply(answerFor(request)))) return;
      if (after && !after(connection)) return;
    }
  };
}

struct Sent {
  Text text;
  HttpReply reply;
};

Sent firstEngine(const RawTcpListener& server, std::string_view path, ConnectionKeeper* keeper,
                 HttpMethod method = HttpMethod::get, const Text& body = {}, Text* cookies = nullptr) {
  HttpRequest request;
  request.url = server.url(path);
  request.method = method;
  request.body = body;
  request.cookies = cookies;
  request.timeoutSeconds = 5;
  request.connections = keeper;
  Sent sent;
  sent.text = httpRequest(request, &sent.reply);
  return sent;
}

Bytes secondEngine(const RawTcpListener& server, std::string_view path, ConnectionKeeper* keeper,
                   Text* cookies = nullptr) {
  InetRequest request;
  request.url = server.url(path);
  request.cookies = cookies;
  request.connectTimeoutSeconds = 5;
  request.stallSeconds = 5;
  request.connections = keeper;
  return httpRequestInet(request);
}

// A site run's mix: GETs of both engines and form posts. Every request must be
// answered as sent and reach the server exactly once.
void sendRunMix(const RawTcpListener& server, ConnectionKeeper* keeper) {
  Text cookies = "s=1";
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    const Sent get = firstEngine(server, "/list?" + n, keeper, HttpMethod::get, {}, &cookies);
    EXPECT_EQ(get.reply.status, "200 OK");
    EXPECT_EQ(get.text, "GET /list?" + n);
    const Sent post = firstEngine(server, "/save?" + n, keeper, HttpMethod::post, "form=" + n, &cookies);
    EXPECT_EQ(post.reply.status, "200 OK");
    EXPECT_EQ(post.text, "POST /save?" + n);
    EXPECT_EQ(secondEngine(server, "/collect?" + n, keeper, &cookies), "GET /collect?" + n);
  }
  const std::vector<ReceivedRequest> received = server.requests();
  ASSERT_EQ(received.size(), 9u);
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    for (const std::string& target : {"/list?" + n, "/save?" + n, "/collect?" + n}) {
      EXPECT_EQ(std::count_if(received.begin(), received.end(),
                              [&](const ReceivedRequest& r) { return r.target() == target; }),
                1)
          << target;
    }
  }
}

// With a keeper, the GETs ride one connection. The first post finds it has
// carried one reply only (the server might close every connection after its
// first) and opens a new one; once that has outlived a reply, posts ride it.
TEST(KeptConnections, ARunSharesOneConnectionOnceItHasOutlivedAReply) {
  RawTcpListener server(keepAliveServer());
  ConnectionKeeper keeper(true);
  sendRunMix(server, &keeper);
  EXPECT_EQ(server.connectionCount(), 2);
}

// A post rides the kept connection only right after it carried a reply: a
// connection left idle longer may be meeting the server's idle time-out.
TEST(KeptConnections, APostAfterAnIdlePauseOpensANewConnection) {
  for (const double pause : {0.0, 0.6}) {
    SCOPED_TRACE(pause);
    RawTcpListener server(keepAliveServer());
    ConnectionKeeper keeper(true);
    EXPECT_EQ(firstEngine(server, "/a", &keeper).text, "GET /a");
    EXPECT_EQ(firstEngine(server, "/b", &keeper).text, "GET /b");
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    EXPECT_EQ(firstEngine(server, "/save", &keeper, HttpMethod::post, "form=1").text, "POST /save");
    EXPECT_EQ(server.connectionCount(), pause > 0 ? 2 : 1);
  }
}

TEST(KeptConnections, WithoutReuseEveryRequestHasItsOwnConnection) {
  struct Case {
    const char* name;
    bool keeper;
    const char* setting;  // VEXOR_CONNECTION_REUSE, or null for unset
  } cases[] = {{"no keeper", false, nullptr},
               {"VEXOR_CONNECTION_REUSE=0", true, "0"},
               {"VEXOR_CONNECTION_REUSE=1 keeps", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting) testing::setEnvironment("VEXOR_CONNECTION_REUSE", c.setting);
    RawTcpListener server(keepAliveServer());
    ConnectionKeeper keeper;
    sendRunMix(server, c.keeper ? &keeper : nullptr);
    EXPECT_EQ(server.connectionCount(), c.setting && std::string(c.setting) == "1" ? 2 : 9);
    testing::unsetEnvironment("VEXOR_CONNECTION_REUSE");
  }
}

// What goes out on a kept connection is what goes out on a connection of its
// own: the same lines in the same order, cookies only from the cookie text.
TEST(KeptConnections, RequestsAreSentAsOnTheirOwnConnection) {
  RawTcpListener server(keepAliveServer());
  ConnectionKeeper keeper(true);
  for (ConnectionKeeper* use : {static_cast<ConnectionKeeper*>(nullptr), &keeper, &keeper}) {
    Text cookies = "a=1";
    firstEngine(server, "/page", use, HttpMethod::get, {}, &cookies);
    firstEngine(server, "/form", use, HttpMethod::post, "x=1", &cookies);
    Text inetCookies = "b=2";
    secondEngine(server, "/collect", use, &inetCookies);
    secondEngine(server, "/collect", use);
  }
  const std::vector<ReceivedRequest> received = server.requests();
  ASSERT_EQ(received.size(), 12u);
  for (size_t i = 4; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].requestLine(), received[i % 4].requestLine());
    EXPECT_EQ(test_http::sentLines(received[i]), test_http::sentLines(received[i % 4]));
    EXPECT_EQ(received[i].body, received[i % 4].body);
  }
  // Four of their own; kept, the first post opens a second (the first had
  // carried one reply only) and the second round rides that.
  EXPECT_EQ(server.connectionCount(), 4 + 2);
}

// Servers that end a kept connection between requests: each costs a new
// connection, never a failure and never a request received twice.
TEST(KeptConnections, AServerEndingTheConnectionCostsOnlyANewOne) {
  struct Case {
    const char* name;
    std::function<bool(Connection&)> after;
  } cases[] = {
      {"closes at once", [](Connection&) { return false; }},
      {"closes when idle",
       [](Connection& connection) {
         connection.pause(0.05);
         return false;
       }},
      {"resets when idle",
       [](Connection& connection) {
         connection.pause(0.05);
         connection.reset();
         return false;
       }},
      {"resets at once",
       [](Connection& connection) {
         connection.reset();
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpListener server(keepAliveServer(c.after));
    ConnectionKeeper keeper(true);
    sendRunMix(server, &keeper);
    EXPECT_EQ(server.connectionCount(), 9);
  }
  // The same with the close announced in the reply.
  RawTcpListener server([](Connection& connection) {
    ReceivedRequest request;
    if (connection.readRequest(request)) connection.send(test_http::httpReply("200 OK", answerFor(request)));
  });
  ConnectionKeeper keeper(true);
  sendRunMix(server, &keeper);
  EXPECT_EQ(server.connectionCount(), 9);
}

// A server that takes a post and drops the kept connection without a word:
// curl would send the post again on a new connection; it fails instead, as it
// would on a connection of its own, and reaches the server once.
TEST(KeptConnections, APostTakenWithoutAnswerIsNotSentTwice) {
  RawTcpListener server([](Connection& connection) {
    for (ReceivedRequest request; connection.readRequest(request);) {
      if (request.requestLine().starts_with("POST")) return;
      if (!connection.send(keptReply(answerFor(request)))) return;
    }
  });
  ConnectionKeeper keeper(true);
  EXPECT_EQ(firstEngine(server, "/a", &keeper).text, "GET /a");
  EXPECT_EQ(firstEngine(server, "/b", &keeper).text, "GET /b");
  const Sent post = firstEngine(server, "/save", &keeper, HttpMethod::post, "form=1");
  EXPECT_EQ(post.text, "");
  EXPECT_EQ(textToUtf8(post.reply.status), "712 服务器未响应!");
  EXPECT_EQ(firstEngine(server, "/c", &keeper).text, "GET /c");
  const std::vector<ReceivedRequest> received = server.requests();
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [](const ReceivedRequest& r) { return r.body == "form=1"; }),
            1);
  EXPECT_EQ(server.connectionCount(), 2);  // the post went out on the kept one
}

// A GET the server takes and drops unanswered on a kept connection is sent
// again on a new one, as curl does for a connection that died under it.
TEST(KeptConnections, AGetDroppedOnAKeptConnectionIsAnsweredOnANewOne) {
  RawTcpListener server([](Connection& connection) {
    ReceivedRequest request;
    if (connection.readRequest(request)) connection.send(keptReply(answerFor(request)));
    connection.readRequest(request);  // and ends the connection unanswered
  });
  ConnectionKeeper keeper(true);
  for (const char* path : {"/1", "/2", "/3"}) {
    const Sent get = firstEngine(server, path, &keeper);
    EXPECT_EQ(get.text, std::string("GET ") + path);
  }
  EXPECT_EQ(secondEngine(server, "/4", &keeper), "GET /4");
  EXPECT_EQ(server.connectionCount(), 4);
}

// Bad replies on a kept connection give what they give on a fresh one: the
// same status text, text and bytes, for both engines. (A reply that breaks
// off before its first full line may make curl ask again on a new connection,
// as for a kept connection that died; the GET then meets the same reply.)
TEST(KeptConnections, BadRepliesFailAsOnAConnectionOfTheirOwn) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"garbage", std::string("\x16\x03\x01\x00\xff garbage\xfe\r\n\r\nbody", 22)},
      {"half a status line", "HTTP/1.1 20"},
      {"half a header block", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Half: "},
      {"half a body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"},
      {"half a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Good replies to /good, the bad one (and the end of the connection) to /bad.
    RawTcpListener server([&c](Connection& connection) {
      for (ReceivedRequest request; connection.readRequest(request);) {
        if (request.target() == "/bad") {
          connection.send(c.reply);
          connection.pause(0.05);
          return;
        }
        connection.send(keptReply(answerFor(request)));
      }
    });
    const Sent today = firstEngine(server, "/bad", nullptr);
    const Bytes todayInet = secondEngine(server, "/bad", nullptr);
    EXPECT_THAT(today.reply.status, ::testing::StartsWith("7"));

    ConnectionKeeper keeper(true);
    ASSERT_EQ(firstEngine(server, "/good", &keeper).text, "GET /good");
    const int before = server.connectionCount();
    const Sent reused = firstEngine(server, "/bad", &keeper);
    EXPECT_EQ(textToUtf8(reused.reply.status), textToUtf8(today.reply.status));
    EXPECT_EQ(reused.text, today.text);
    EXPECT_EQ(reused.reply.rawBody, today.reply.rawBody);
    const bool sentOnKept = server.connectionCount() == before;

    ConnectionKeeper inetKeeper(true);
    ASSERT_EQ(secondEngine(server, "/good", &inetKeeper), "GET /good");
    EXPECT_EQ(secondEngine(server, "/bad", &inetKeeper), todayInet);
    // And the client goes on with a new connection.
    EXPECT_EQ(firstEngine(server, "/good", &keeper).text, "GET /good");
    std::printf("%s: %s%s\n", c.name, textToUtf8(today.reply.status).c_str(),
                sentOnKept ? "" : " (asked again on a new connection)");
  }
}

// A server that sends more than one reply for a request: the extra one is
// never taken as the answer to the next request on that connection. (One that
// arrives only after the next request went out cannot be told from its answer
// on any kept HTTP/1.1 connection; these arrive before.)
TEST(KeptConnections, AReplyForAnEarlierRequestIsNotTakenForTheNext) {
  struct Case {
    const char* name;
    double pause;  // seconds between the reply and the stray one
  } cases[] = {{"stray reply in the same send", 0}, {"stray reply while idle", 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpListener server([&c](Connection& connection) {
      for (ReceivedRequest request; connection.readRequest(request);) {
        if (c.pause == 0) {
          connection.send(keptReply(answerFor(request)) + keptReply("stray reply"));
          continue;
        }
        connection.send(keptReply(answerFor(request)));
        connection.pause(c.pause);
        connection.send(keptReply("stray reply"));
      }
    });
    ConnectionKeeper keeper(true);
    EXPECT_EQ(firstEngine(server, "/1", &keeper).text, "GET /1");
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * c.pause));
    EXPECT_EQ(firstEngine(server, "/2", &keeper).text, "GET /2");
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * c.pause));
    EXPECT_EQ(secondEngine(server, "/3", &keeper), "GET /3");
    EXPECT_EQ(server.requestCount(), 3u);
  }
}

// A CMS that keeps its connections: sign-in, a source list of one source and
// collection pages. Counts the connections that ended.
struct KeepingCms {
  static constexpr const char* station = "http://station.test/api.php/provide/vod/";
  std::atomic<int> ended = 0;
  RawTcpListener server{[this](Connection& connection) {
    for (ReceivedRequest request; connection.readRequest(request);) {
      const std::string target = request.target();
      std::string reply;
      if (target.find("/login.html") != std::string::npos) {
        reply = keptReply("{\"code\":1,\"msg\":\"登录成功\"}", "Set-Cookie: PHPSESSID=run1; path=/\r\n");
      } else if (target.find("/collect/index.html") != std::string::npos) {
        reply = keptReply("<meta charset=\"utf-8\"><a href=\"/admin.php/admin/collect/api.html?ac=list&cjflag=0a1b&cjurl=" +
                          std::string(station) + "\" title=\"进入资源库\">【站A】" + station + "</a>");
      } else {
        reply = keptReply("<script>location.href='next';</script>");
      }
      if (!connection.send(reply)) break;
    }
    ++ended;
  }};
};

// The admin client sends both engines' requests over its one connection and
// closes it when it goes; without reuse each request has its own.
TEST(KeptConnections, AdminClientKeepsOneConnectionAcrossBothEngines) {
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "with reuse" : "without");
    if (!reuse) testing::setEnvironment("VEXOR_CONNECTION_REUSE", "0");
    KeepingCms cms;
    {
      CmsAdminClient client;
      ASSERT_TRUE(client.login(cms.server.url("/admin.php"), "admin", "secret"));
      Text error;
      for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(client.runCollection(KeepingCms::station, 0, page, error), 1) << textToUtf8(error);
    }
    testing::unsetEnvironment("VEXOR_CONNECTION_REUSE");
    const std::vector<ReceivedRequest> received = cms.server.requests();
    ASSERT_EQ(received.size(), 7u);
    EXPECT_THAT(test_http::sentLines(received.back()), ::testing::Contains("Cookie: PHPSESSID=run1"));
    EXPECT_EQ(cms.server.connectionCount(), reuse ? 1 : 7);
    // Every connection ends with the client, not at the server's time-out.
    for (int i = 0; i < 200 && cms.ended < cms.server.connectionCount(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cms.ended.load(), cms.server.connectionCount());
  }
}

// Against the fake CMS (which notes each request's client port): sign-in,
// registration with its save, category bindings and collection all go over
// the connection the sign-in opened.
TEST(KeptConnections, ASiteRunGoesOverTheSignInConnection) {
  fake::FakeCms cms;
  const std::string station = cms.stationUrl(0);
  CmsAdminClient client;
  ASSERT_TRUE(client.login(cms.adminUrl(), cms.account(), cms.password()));
  Text error;
  ASSERT_TRUE(client.addCollectSource(GBK("站A"), station, error)) << textToUtf8(error);
  ASSERT_TRUE(client.bindCategories(station, GBK("电影=电影\r\n动作片=动作片"), error)) << textToUtf8(error);
  EXPECT_EQ(client.runCollection(station, 0, 1, error), 1) << textToUtf8(error);

  const std::vector<fake::RecordedRequest> requests = cms.site().requests();
  ASSERT_EQ(cms.site().requests("/admin/collect/bind.html").size(), 2u);
  std::vector<std::string> connectionOpenedBy;
  int previousPort = -1;
  for (const fake::RecordedRequest& request : requests) {
    if (request.clientPort != previousPort) connectionOpenedBy.push_back(request.method + " " + request.route);
    previousPort = request.clientPort;
  }
  // The site's public category list shares it as well; the station's is read
  // over a connection of its own, which leaves the site's open.
  EXPECT_THAT(connectionOpenedBy, ::testing::ElementsAre("POST /admin/index/login.html"));
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const fake::RecordedRequest& r) {
                            return r.method == "POST" && r.route == "/admin/collect/info.html";
                          }),
            1);
}

}  // namespace
}  // namespace vexor
