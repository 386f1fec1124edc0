// The notice channels against local stand-ins for each service: the request
// form each service expects (fields, signature, content type), its yes and
// its refusal, and what a channel that hangs or is misconfigured costs.
#include "watch/notice_channels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "sites/password_protect.h"
#include "text/json_document.h"
#include "watch/channel_sender.h"
#include "watch/mail_channel.h"
#include "watch/notify_file.h"
#include "watch/site_notices.h"
#include "notice_receiver.h"
#include "raw_tcp_listener.h"
#include "smtp_receiver.h"
#include "temp_directory.h"

namespace vexor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ServiceReceiver;
using testing::SmtpReceiver;
using testing::fromBase64;
using testing::TempDirectory;
using testing::readFileBytes;
using testing::writeFileBytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Computed here on its own, from libsodium's HMAC state functions, and
// checked against a published vector below.
std::string hmacSha256(const std::string& key, const std::string& message) {
  crypto_auth_hmacsha256_state state;
  unsigned char digest[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string toBase64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

TEST(NoticeChannels, TheTestsHmacMatchesThePublishedVector) {
  // RFC 4231, test case 2.
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Non-ASCII on purpose: the site names are Chinese, and one character lies
// outside the basic plane.
ChannelMessage message() {
  ChannelMessage message;
  message.title = "站点运行失败：主站";
  message.text = "站点：主站 \"A\"\n错误：登录失败！😀";
  return message;
}
const std::string titledText = "站点运行失败：主站\\n站点：主站 \\\"A\\\"\\n错误：登录失败！😀";

NoticeChannel channel(ChannelKind kind, const std::string& url, const std::string& secret = "") {
  NoticeChannel made;
  made.kind = kind;
  made.url = url;
  made.secret = secret;
  return made;
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string jsonType = "application/json; charset=utf-8";
const ServiceReceiver::Answer errcodeOk{200, R"({"errcode":0,"errmsg":"ok"})"};

TEST(NoticeChannels, WecomPostsTheTextToTheWebhookAsCopied) {
  ServiceReceiver wecom([](const httplib::Request&) { return errcodeOk; });
  const auto result = deliverToChannel(
      channel(ChannelKind::wecom, wecom.base() + "/cgi-bin/webhook/send?key=693a91f6-7xxx"), message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  EXPECT_EQ(result.channel, "wecom");
  const auto got = wecom.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/cgi-bin/webhook/send");
  EXPECT_EQ(got[0].params.find("key")->second, "693a91f6-7xxx");
  EXPECT_EQ(got[0].contentType, jsonType);
  EXPECT_EQ(got[0].body, R"({"msgtype":"text","text":{"content":")" + titledText + R"("}})");
}

TEST(NoticeChannels, DingtalkSignsWithTheSecretInTheUrl) {
  const std::string secret = "SEC0123456789abcdef+/=";
  ServiceReceiver dingtalk([&secret](const httplib::Request& request) {
    const std::string timestamp = request.get_param_value("timestamp");
    const bool signed_ = request.get_param_value("sign") == toBase64(hmacSha256(secret, timestamp + "\n" + secret));
    return signed_ ? errcodeOk : ServiceReceiver::Answer{200, R"({"errcode":310000,"errmsg":"sign not match"})"};
  });
  NoticeChannel robot = channel(ChannelKind::dingtalk, dingtalk.base() + "/robot/send?access_token=abc", secret);
  robot.name = "ops";
  const auto result = deliverToChannel(robot, message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  EXPECT_EQ(result.channel, "dingtalk.ops");
  const auto got = dingtalk.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/robot/send");
  EXPECT_EQ(got[0].params.find("access_token")->second, "abc");
  // Milliseconds, and now.
  const long long timestamp = std::stoll(got[0].params.find("timestamp")->second);
  EXPECT_LE(std::abs(timestamp / 1000 - nowSeconds()), 60);
  // The Base64 signature's '+', '/' and '=' travel encoded.
  const std::string target = got[0].target;
  const std::string rawSign = target.substr(target.find("sign=") + 5);
  EXPECT_EQ(rawSign.find_first_of("+/="), std::string::npos) << target;
  EXPECT_EQ(got[0].contentType, jsonType);
  EXPECT_EQ(got[0].body, R"({"msgtype":"text","text":{"content":")" + titledText + R"("}})");

  // The same robot with a wrong secret: the service's own refusal.
  robot.secret = "SECwrong";
  const auto refused = deliverToChannel(robot, message(), 5s);
  EXPECT_FALSE(refused.delivered);
  EXPECT_EQ(refused.answer, "errcode 310000: sign not match");
  EXPECT_THAT(refused.answer, Not(HasSubstr("SECwrong")));
}

TEST(NoticeChannels, FeishuSignsTheTimestampAndSecretAsTheKey) {
  const std::string secret = "fs-secret-9";
  ServiceReceiver feishu([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"code":0,"data":{},"msg":"success"})"};
  });
  const auto result = deliverToChannel(
      channel(ChannelKind::feishu, feishu.base() + "/open-apis/bot/v2/hook/0f1e-token", secret), message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  const auto got = feishu.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/open-apis/bot/v2/hook/0f1e-token");
  EXPECT_EQ(got[0].contentType, jsonType);
  JsonDocument body;
  body.parse(got[0].body);
  const std::string timestamp = *body.getDecodedText("timestamp");
  EXPECT_LE(std::abs(std::stoll(timestamp) - nowSeconds()), 60);  // seconds
  const std::string sign = toBase64(hmacSha256(timestamp + "\n" + secret, ""));
  EXPECT_EQ(got[0].body, R"({"timestamp":")" + timestamp + R"(","sign":")" + sign +
                             R"(","msg_type":"text","content":{"text":")" + titledText + R"("}})");
}

TEST(NoticeChannels, TelegramSendsToTheChatThroughTheChosenApiBase) {
  ServiceReceiver telegram([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"ok":true,"result":{"message_id":7}})"};
  });
  NoticeChannel bot;
  bot.kind = ChannelKind::telegram;
  bot.secret = "123456:ABC-def_ghi";
  bot.chat = "-1001234567";
  bot.api = telegram.base() + "/";
  const auto result = deliverToChannel(bot, message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  const auto got = telegram.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/bot123456:ABC-def_ghi/sendMessage");
  EXPECT_EQ(got[0].contentType, jsonType);
  EXPECT_EQ(got[0].body, R"({"chat_id":"-1001234567","text":")" + titledText + R"("})");
}

TEST(NoticeChannels, BarkPostsTitleAndBodyToTheDeviceUrl) {
  ServiceReceiver bark([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"code":200,"message":"success","timestamp":1700000000})"};
  });
  const auto result = deliverToChannel(channel(ChannelKind::bark, bark.base() + "/DeviceKey123"), message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  const auto got = bark.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/DeviceKey123");
  EXPECT_EQ(got[0].contentType, jsonType);
  EXPECT_EQ(got[0].body, R"({"title":"站点运行失败：主站","body":"站点：主站 \"A\"\n错误：登录失败！😀"})");
}

TEST(NoticeChannels, EachServicesRefusalIsAFailedDeliveryWithItsReason) {
  const struct {
    ChannelKind kind;
    std::string path;
    // Status and body apart: GCC 12 at -O3 takes a nested answer for uninitialised.
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {ChannelKind::wecom, "/cgi-bin/webhook/send?key=k",
       200, R"({"errcode":93000,"errmsg":"invalid webhook url, hint: [1700000000_1] from ip: 1.2.3.4"})",
       "errcode 93000: invalid webhook url, hint: [1700000000_1] from ip: 1.2.3.4"},
      {ChannelKind::dingtalk, "/robot/send?access_token=t",
       200, R"({"errcode":300001,"errmsg":"token is not exist"})", "errcode 300001: token is not exist"},
      {ChannelKind::feishu, "/open-apis/bot/v2/hook/x",
       200, R"({"code":19021,"data":{},"msg":"sign match fail or timestamp is not within one hour from current time"})",
       "code 19021: sign match fail or timestamp is not within one hour from current time"},
      {ChannelKind::feishu, "/open-apis/bot/v2/hook/x", 400, R"({"code":9499,"msg":"Bad Request"})",
       "HTTP 400 Bad Request, code 9499: Bad Request"},
      {ChannelKind::telegram, "", 400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})",
       "error_code 400: Bad Request: chat not found"},
      {ChannelKind::bark, "/Key", 400, R"({"code":400,"message":"failed to get device token: \u8bbe\u5907"})",
       "HTTP 400 Bad Request, code 400: failed to get device token: 设备"},
      // A 200 without the service's yes is no success either.
      {ChannelKind::wecom, "/cgi-bin/webhook/send?key=k", 200, "<html>gateway</html>",
       "unexpected reply: <html>gateway</html>"},
      {ChannelKind::bark, "/Key", 502, "", "HTTP 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    ServiceReceiver service([&c](const httplib::Request&) { return ServiceReceiver::Answer{c.status, c.body}; });
    NoticeChannel target = channel(c.kind, service.base() + c.path);
    if (c.kind == ChannelKind::telegram) {
      target.secret = "1:tok";
      target.chat = "5";
      target.api = service.base();
    }
    const auto result = deliverToChannel(target, message(), 5s);
    EXPECT_FALSE(result.delivered) << c.expected;
    EXPECT_EQ(result.answer, c.expected);
  }
}

TEST(NoticeChannels, AnAddressNotInTheServicesFormIsNamedAndNothingIsSent) {
  ServiceReceiver service([](const httplib::Request&) { return errcodeOk; });
  const struct {
    NoticeChannel channel;
    std::string expected;
  } cases[] = {
      {channel(ChannelKind::wecom, service.base() + "/cgi-bin/webhook/send"), "not a WeCom group bot webhook"},
      {channel(ChannelKind::wecom, "qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k"), "not a WeCom group bot webhook"},
      {channel(ChannelKind::dingtalk, service.base() + "/robot/sendx?access_token=t"), "not a DingTalk robot webhook"},
      {channel(ChannelKind::feishu, service.base() + "/open-apis/bot/v2/hook/"), "not a Feishu bot webhook"},
      {channel(ChannelKind::bark, service.base() + "/"), "not a Bark device URL"},
      {channel(ChannelKind::telegram, "", "no-colon-token"), "bot token"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(channelProblem(c.channel), HasSubstr(c.expected));
    const auto result = deliverToChannel(c.channel, message(), 5s);
    EXPECT_FALSE(result.delivered);
    EXPECT_THAT(result.answer, HasSubstr(c.expected));
  }
  EXPECT_TRUE(service.received().empty());
}

TEST(NoticeChannels, ALongMessageIsCutToWhatTheServiceTakesBetweenCharacters) {
  ChannelMessage longOne;
  for (int i = 0; i < 3000; ++i) longOne.text += "错误";  // 6 bytes, 2 characters each
  ServiceReceiver service([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"errcode":0,"ok":true})"};
  });
  EXPECT_TRUE(deliverToChannel(channel(ChannelKind::wecom, service.base() + "/cgi-bin/webhook/send?key=k"), longOne, 5s)
                  .delivered);
  NoticeChannel bot;
  bot.kind = ChannelKind::telegram;
  bot.secret = "1:t";
  bot.chat = "1";
  bot.api = service.base();
  EXPECT_TRUE(deliverToChannel(bot, longOne, 5s).delivered);
  const auto got = service.received();
  ASSERT_EQ(got.size(), 2u);
  JsonDocument wecom, telegram;
  wecom.parse(got[0].body);
  telegram.parse(got[1].body);
  const std::string content = wecom.getText("text.content");  // no escapes in it
  EXPECT_LE(content.size(), 2048u);
  EXPECT_GT(content.size(), 2000u);
  EXPECT_TRUE(content.ends_with("错误…") || content.ends_with("错…")) << content.substr(content.size() - 12);
  const std::string text = telegram.getText("text");
  std::size_t characters = 0;
  for (const unsigned char byte : text) characters += (byte & 0xC0) != 0x80;
  EXPECT_LE(characters, 4096u);
  EXPECT_GT(characters, 4000u);
  EXPECT_TRUE(text.ends_with("…"));
}

TEST(NoticeChannels, AServiceThatHangsCostsItsTimeLimitOnly) {
  ServiceReceiver slow([](const httplib::Request&) { return errcodeOk; }, 3s);
  const auto startedAt = Clock::now();
  const auto result = deliverToChannel(
      channel(ChannelKind::wecom, slow.base() + "/cgi-bin/webhook/send?key=secretkey"), message(), 1s);
  EXPECT_LT(Clock::now() - startedAt, 2500ms);
  EXPECT_FALSE(result.delivered);
  EXPECT_EQ(result.answer, "no reply within 1 s");
}

TEST(NoticeChannels, AServiceThatIsDownIsNamedByItsHostOnly) {
  NoticeChannel bot;
  bot.kind = ChannelKind::telegram;
  bot.secret = "999:SECRET-TOKEN";
  bot.chat = "1";
  {
    ServiceReceiver gone([](const httplib::Request&) { return errcodeOk; });
    bot.api = gone.base();
  }
  const auto result = deliverToChannel(bot, message(), 5s);
  EXPECT_FALSE(result.delivered);
  EXPECT_THAT(result.answer, HasSubstr("cannot reach 127.0.0.1:"));
  EXPECT_THAT(result.answer, Not(HasSubstr("SECRET-TOKEN")));
}

TEST(NoticeChannels, OnlyTheChannelsTakingAnEventGetIt) {
  ServiceReceiver service([](const httplib::Request&) { return errcodeOk; });
  NoticeChannel failuresOnly = channel(ChannelKind::wecom, service.base() + "/cgi-bin/webhook/send?key=f");
  failuresOnly.name = "f";
  failuresOnly.onRecovery = failuresOnly.onDigest = false;
  NoticeChannel digestOnly = channel(ChannelKind::wecom, service.base() + "/cgi-bin/webhook/send?key=d");
  digestOnly.name = "d";
  digestOnly.onFailure = digestOnly.onRecovery = false;
  const std::vector<NoticeChannel> both{failuresOnly, digestOnly};

  const auto digest = deliverToChannels(both, message(), NoticeEvent::digest, 5s);
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0].channel, "wecom.d");
  EXPECT_TRUE(deliverToChannels(both, message(), NoticeEvent::recovery, 5s).empty());
  EXPECT_EQ(deliverToChannels(both, message(), NoticeEvent::test, 5s).size(), 2u);
  ASSERT_EQ(service.received().size(), 3u);
  EXPECT_EQ(service.received()[0].params.find("key")->second, "d");
}

TEST(NoticeChannels, TheUrlChannelKeepsTodaysJsonAndTheDigestGetsItsOwn) {
  ServiceReceiver hook([](const httplib::Request&) { return ServiceReceiver::Answer{204, ""}; });
  SiteNotice notice;
  notice.remark = "\xD6\xF7\xD5\xBE";  // 主站 in GBK
  notice.address = "http://u:p@cms.example.com/admin.php";
  notice.stage = "login";
  notice.time = "2026-01-02 03:04:05";
  const std::vector<NoticeChannel> url{channel(ChannelKind::url, hook.base() + "/hook")};
  EXPECT_TRUE(deliverToChannels(url, noticeMessage(notice), NoticeEvent::failure, 5s)[0].delivered);
  ChannelMessage digest;
  digest.title = "日报";
  digest.text = "3 个站点";
  EXPECT_TRUE(deliverToChannels(url, digest, NoticeEvent::digest, 5s)[0].delivered);
  const auto got = hook.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, noticeJson(notice));
  EXPECT_THAT(got[1].body, HasSubstr(R"({"event":"digest","title":"日报","text":"3 个站点","time":")"));
}

TEST(NoticeChannels, TheNoticeTextNamesSiteHostStageErrorAndTimeButNoCredentials) {
  SiteNotice notice;
  notice.remark = "\xD6\xF7\xD5\xBE";  // 主站
  notice.address = "http://gate:GatePass@cms.example.com:8080/admin.php";
  notice.stage = "login";
  notice.error = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC";  // 登录失败
  notice.time = "2026-01-02 03:04:05";
  const ChannelMessage failure = noticeMessage(notice);
  EXPECT_EQ(failure.title, "站点运行失败：主站");
  EXPECT_EQ(failure.text, "站点：主站\n地址：cms.example.com:8080\n阶段：login\n错误：登录失败\n时间：2026-01-02 03:04:05");
  notice.recovered = true;
  EXPECT_EQ(noticeMessage(notice).title, "站点已恢复：主站");
  EXPECT_THAT(noticeMessage(notice).text, Not(HasSubstr("GatePass")));
}

NoticeChannel mailTo(int port, const std::string& password, MailSecurity security = MailSecurity::none) {
  NoticeChannel mail;
  mail.kind = ChannelKind::mail;
  mail.server = "127.0.0.1";
  mail.port = port;
  mail.security = security;
  mail.account = "ops@example.com";
  mail.password = password;
  mail.from = "ops@example.com";
  mail.to = {"a@example.com", "b@example.com"};
  return mail;
}

// A header's value in the received message, "" when absent.
std::string headerOf(const std::string& message, const std::string& name) {
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  const auto at = head.find("\r\n" + name + ": ") != std::string::npos ? head.find("\r\n" + name + ": ") + 2
                  : head.starts_with(name + ": ")                      ? 0
                                                                        : std::string::npos;
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(MailChannel, ArrivesWithSubjectBodyAndUtf8Intact) {
  SmtpReceiver server("ops@example.com", "m@il-p4ss");
  const auto result = deliverToChannel(mailTo(server.port(), "m@il-p4ss"), message(), 5s);
  EXPECT_TRUE(result.delivered) << result.answer;
  EXPECT_EQ(result.channel, "mail");
  const auto commands = server.commands();
  EXPECT_THAT(commands, ::testing::Contains("MAIL FROM:<ops@example.com>"));
  EXPECT_THAT(commands, ::testing::Contains("RCPT TO:<a@example.com>"));
  EXPECT_THAT(commands, ::testing::Contains("RCPT TO:<b@example.com>"));
  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& mail = messages[0];
  EXPECT_EQ(headerOf(mail, "From"), "ops@example.com");
  EXPECT_EQ(headerOf(mail, "To"), "a@example.com, b@example.com");
  EXPECT_EQ(headerOf(mail, "Content-Type"), "text/plain; charset=UTF-8");
  const std::string subject = headerOf(mail, "Subject");
  ASSERT_TRUE(subject.starts_with("=?UTF-8?B?") && subject.ends_with("?=")) << subject;
  EXPECT_EQ(fromBase64(subject.substr(10, subject.size() - 12)), message().title);
  EXPECT_EQ(headerOf(mail, "Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(fromBase64(mail.substr(mail.find("\r\n\r\n") + 4)), message().text);
}

TEST(MailChannel, ARefusedAccountOrStartTlsIsNamedWithoutThePassword) {
  const struct {
    bool offerStartTls;
    MailSecurity security;
    const char* password;
    const char* expected;
  } cases[] = {
      {false, MailSecurity::none, "wrong-pass", "the server refused the account ops@example.com"},
      {false, MailSecurity::starttls, "m@il-p4ss", "the server refused STARTTLS"},
      {true, MailSecurity::starttls, "m@il-p4ss", "the server refused STARTTLS"},
  };
  for (const auto& c : cases) {
    SmtpReceiver server("ops@example.com", "m@il-p4ss", c.offerStartTls);
    const auto result = deliverToChannel(mailTo(server.port(), c.password, c.security), message(), 5s);
    EXPECT_FALSE(result.delivered);
    EXPECT_THAT(result.answer, HasSubstr(c.expected));
    EXPECT_THAT(result.answer, Not(HasSubstr(c.password)));
    EXPECT_TRUE(server.messages().empty());
  }
}

TEST(MailChannel, AMailServerThatIsDownCostsItsTimeLimitAtMost) {
  const auto startedAt = Clock::now();
  const auto result = deliverToChannel(mailTo(test_http::closedPort(), "x"), message(), 2s);
  EXPECT_LT(Clock::now() - startedAt, 3s);
  EXPECT_FALSE(result.delivered);
  EXPECT_THAT(result.answer, HasSubstr("cannot reach the mail server 127.0.0.1"));
}

// Lines reported by a sender, from its thread.
class Reports {
 public:
  ChannelSender::Report sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 20s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

ChannelMessage numbered(const std::string& text) {
  ChannelMessage message;
  message.text = text;
  return message;
}

TEST(ChannelSender, AFailedDeliveryIsTriedOnceMoreBeforeTheNextNotice) {
  std::atomic<int> answered{0};
  ServiceReceiver wecom([&answered](const httplib::Request&) {
    return ++answered == 1 ? ServiceReceiver::Answer{200, R"({"errcode":45009,"errmsg":"api freq out of limit"})"}
                           : errcodeOk;
  });
  Reports reports;
  {
    ChannelSender sender({channel(ChannelKind::wecom, wecom.base() + "/cgi-bin/webhook/send?key=k")}, 5s,
                         reports.sink());
    sender.send(numbered("first"), NoticeEvent::failure);
    ASSERT_TRUE(waitUntil([&] { return wecom.received().size() == 1; }));
    sender.send(numbered("second"), NoticeEvent::recovery);
    ASSERT_TRUE(waitUntil([&] { return wecom.received().size() == 3; }));
  }
  const auto got = wecom.received();
  EXPECT_THAT(got[1].body, HasSubstr("first"));
  EXPECT_THAT(got[2].body, HasSubstr("second"));
  ASSERT_EQ(reports.lines().size(), 1u);
  EXPECT_EQ(reports.lines()[0],
            "notice to wecom not delivered: errcode 45009: api freq out of limit; tried again with the next notice");
}

TEST(ChannelSender, AChannelStillDownCostsOneTryPerNoticeAndGivesUpAfterTheRetry) {
  ServiceReceiver wecom([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"};
  });
  ServiceReceiver bark([](const httplib::Request&) {
    return ServiceReceiver::Answer{200, R"({"code":200,"message":"success"})"};
  });
  Reports reports;
  {
    ChannelSender sender({channel(ChannelKind::wecom, wecom.base() + "/cgi-bin/webhook/send?key=k"),
                          channel(ChannelKind::bark, bark.base() + "/K")},
                         5s, reports.sink());
    sender.send(numbered("A"), NoticeEvent::failure);
    sender.send(numbered("B"), NoticeEvent::failure);
    ASSERT_TRUE(waitUntil([&] { return bark.received().size() == 2; }));
  }
  // A, then A's retry; B waits for a retry of its own with the next notice,
  // which at exit is its last chance.
  const auto got = wecom.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0].body, HasSubstr("\"A\""));
  EXPECT_THAT(got[1].body, HasSubstr("\"A\""));
  EXPECT_THAT(got[2].body, HasSubstr("\"B\""));
  EXPECT_THAT(reports.lines(), ::testing::ElementsAre(HasSubstr("wecom not delivered: errcode 93000"),
                                                      HasSubstr("wecom given up after a retry: errcode 93000"),
                                                      "notice to wecom not sent at exit (a retry was due)"));
}

// Closing with channels that hang: everything still to send shares one
// deadline of a few seconds, the delivery under way included, and each
// notice dropped is said.
TEST(ChannelSender, AtExitEverythingSharesOneDeadlineAndWhatIsDroppedIsSaid) {
  std::atomic<int> arrived{0};
  test_http::RawTcpListener hanging([&arrived](test_http::Connection& connection) {
    test_http::ReceivedRequest request;
    if (!connection.readRequest(request)) return;
    ++arrived;
    connection.pause(60);  // never answers while the test runs
  });
  std::vector<NoticeChannel> channels;
  for (const char* name : {"", "2", "3"}) {
    channels.push_back(channel(ChannelKind::wecom, hanging.url("/cgi-bin/webhook/send?key=k")));
    channels.back().name = name;
  }
  Reports reports;
  std::optional<ChannelSender> sender;
  sender.emplace(channels, 10s, reports.sink());
  sender->send(numbered("A"), NoticeEvent::failure);
  sender->send(numbered("B"), NoticeEvent::failure);
  ASSERT_TRUE(waitUntil([&] { return arrived == 1; }));
  const auto startedAt = Clock::now();
  sender.reset();
  const auto closing = Clock::now() - startedAt;
  EXPECT_LT(closing, ChannelSender::exitWait + 1500ms);
  EXPECT_GE(closing, ChannelSender::exitWait - 100ms);
  // A to each channel (one cut short), B to each: six drops, two per channel.
  std::vector<std::string> lines = reports.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_THAT(lines, ::testing::ElementsAre("notice to wecom not sent at exit", "notice to wecom not sent at exit",
                                            "notice to wecom.2 not sent at exit", "notice to wecom.2 not sent at exit",
                                            "notice to wecom.3 not sent at exit",
                                            "notice to wecom.3 not sent at exit"));
}

// The README's example, as an operator writes it.
const char* const exampleFile = R"(# notices
url = https://hooks.example.com/vexor
digest = 08:30

[wecom]
url = https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a
[dingtalk.ops]
url = https://oapi.dingtalk.com/robot/send?access_token=abc
secret = SECclear
events = failure, recovery
[feishu]
url = https://open.feishu.cn/open-apis/bot/v2/hook/0f1e
secret = fs
[telegram]
token = 123456:ABC
chat = -1001234567
api = https://api.telegram.org
[bark]
url = https://api.day.app/KEY
events = digest
[mail]
server = smtp.example.com
port = 465
security = tls
account = ops@example.com
password = p@ss
from = ops@example.com
to = a@example.com, b@example.com
)";

TEST(NotifyFile, ReadsEveryChannelAndTheTopLevelLines) {
  const NotifyFile file = parseNotifyFile(exampleFile);
  EXPECT_TRUE(file.problems.empty()) << file.problems.front();
  EXPECT_EQ(file.targets.url, "https://hooks.example.com/vexor");
  EXPECT_EQ(file.digestTime, "08:30");
  ASSERT_EQ(file.channels.size(), 6u);
  std::vector<std::string> labels;
  for (const auto& channel : file.channels) labels.push_back(channel.label());
  EXPECT_THAT(labels, ::testing::ElementsAre("wecom", "dingtalk.ops", "feishu", "telegram", "bark", "mail"));
  const NoticeChannel& dingtalk = file.channels[1];
  EXPECT_EQ(dingtalk.secret, "SECclear");
  EXPECT_TRUE(dingtalk.onFailure && dingtalk.onRecovery);
  EXPECT_FALSE(dingtalk.onDigest);
  EXPECT_EQ(file.channels[3].secret, "123456:ABC");
  EXPECT_EQ(file.channels[3].chat, "-1001234567");
  EXPECT_FALSE(file.channels[4].onFailure);
  const NoticeChannel& mail = file.channels[5];
  EXPECT_EQ(mail.port, 465);
  EXPECT_EQ(mail.security, MailSecurity::tls);
  EXPECT_EQ(mail.password, "p@ss");
  EXPECT_THAT(mail.to, ::testing::ElementsAre("a@example.com", "b@example.com"));
  for (const auto& channel : file.channels) EXPECT_EQ(channelProblem(channel), "") << channel.label();
  // The url channel of the top level comes first among every channel.
  EXPECT_EQ(file.everyChannel().size(), 7u);
  EXPECT_EQ(file.everyChannel()[0].kind, ChannelKind::url);
}

TEST(NotifyFile, WhatItDoesNotUnderstandIsNamedWithoutTheValue) {
  const NotifyFile file = parseNotifyFile(
      "digest = 25:00\n[slack]\nurl = https://hooks.example.com/x\n[mail.2]\nport = ninety\nsecurity = ssl\npassword\n"
      "[wecom]\nsecret = hidden-value\n");
  EXPECT_EQ(file.digestTime, "09:00");
  // Keys outside the channels' sections are the top level's, as they were.
  EXPECT_EQ(file.targets.url, "https://hooks.example.com/x");
  EXPECT_THAT(file.problems,
              ::testing::ElementsAre("notify.ini line 1: digest is not a time HH:MM",
                                     "notify.ini line 2: [slack] is not a channel",
                                     "notify.ini line 5: [mail.2] port is not a port number",
                                     "notify.ini line 6: [mail.2] security is tls, starttls or none",
                                     "notify.ini line 7: not a key = value line",
                                     "notify.ini line 9: [wecom] has no key secret"));
  ASSERT_EQ(file.channels.size(), 2u);
}

TEST(NotifyFile, SecretsAreWrittenProtectedAndReadBackWithTheTopLevelKept) {
  TempDirectory directory;
  setPasswordKeyPath(directory.file("password.key"));
  writeFileBytes(directory.file("notify.ini"), exampleFile);
  NotifyFile file = readNotifyFile(directory.path());
  file.channels[1].secret = "SEC-typed-in-dialog";
  std::string reason;
  ASSERT_TRUE(saveNotifyChannels(directory.path(), file.channels, reason)) << reason;
  const std::string written = readFileBytes(directory.file("notify.ini"));
  for (const char* secret : {"SEC-typed-in-dialog", "123456:ABC", "p@ss", "secret = fs"})
    EXPECT_THAT(written, Not(HasSubstr(secret)));
  EXPECT_THAT(written, HasSubstr("secret = vexor-sealed:"));
  EXPECT_TRUE(written.starts_with("# notices\nurl = https://hooks.example.com/vexor\ndigest = 08:30\n\n[wecom]\n"))
      << written;

  const NotifyFile again = readNotifyFile(directory.path());
  EXPECT_TRUE(again.problems.empty());
  ASSERT_EQ(again.channels.size(), 6u);
  EXPECT_EQ(again.channels[1].secret, "SEC-typed-in-dialog");
  EXPECT_FALSE(again.channels[1].onDigest);
  EXPECT_EQ(again.channels[3].secret, "123456:ABC");
  EXPECT_EQ(again.channels[5].password, "p@ss");
  EXPECT_EQ(again.digestTime, "08:30");

  // The dialog's url and command are top-level lines: saved above the sections.
  ASSERT_TRUE(saveNoticeTargets(directory.path(), {"https://other.example.com/n", ""}, reason));
  EXPECT_EQ(noticeTargets(directory.path()).url, "https://other.example.com/n");
  EXPECT_EQ(readNotifyFile(directory.path()).channels.size(), 6u);
  EXPECT_EQ(readNotifyFile(directory.path()).channels[0].url, "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a");
  setPasswordKeyPath({});
}

// The daily audit's time: taken when it is one, said and left unset when not.
TEST(NotifyFile, TheAuditTimeIsATimeOfDay) {
  EXPECT_EQ(parseNotifyFile("audit = 05:30\n").auditTime, std::optional<std::string>("05:30"));
  EXPECT_FALSE(parseNotifyFile("").auditTime);
  const NotifyFile wrong = parseNotifyFile("audit = 25:00\n");
  EXPECT_FALSE(wrong.auditTime);
  EXPECT_THAT(wrong.problems, ::testing::ElementsAre("notify.ini line 1: audit is not a time HH:MM"));
}

// A section written twice is taken as two channels with labels of their own.
TEST(NotifyFile, ASectionWrittenTwiceGetsALabelOfItsOwn) {
  const NotifyFile file = parseNotifyFile("[bark]\nurl = https://api.day.app/A\n[bark]\nurl = https://api.day.app/B\n"
                                          "[bark.2]\nurl = https://api.day.app/C\n");
  std::vector<std::string> labels;
  for (const NoticeChannel& channel : file.channels) labels.push_back(channel.label() + " " + channel.url);
  EXPECT_THAT(labels, ::testing::ElementsAre("bark https://api.day.app/A", "bark.2 https://api.day.app/B",
                                             "bark.22 https://api.day.app/C"));
  EXPECT_THAT(file.problems, ::testing::ElementsAre("notify.ini line 3: [bark] comes twice; the second is bark.2",
                                                    "notify.ini line 5: [bark.2] comes twice; the second is bark.22"));
}

// A sealed value that does not open here (sealed by another user, on another
// machine, or damaged) is named, never sent as if it were the secret, and
// written back unchanged, so the user it opens for still has it.
TEST(NotifyFile, ASealedSecretThatDoesNotOpenHereIsReportedAndKept) {
  TempDirectory directory;
  setPasswordKeyPath(directory.file("password.key"));
  const std::string elsewhere = "vexor-sealed:c2VhbGVkIGZvciBzb21lb25lIGVsc2UgZW50aXJlbHk=";
  const std::string text = "[dingtalk]\nurl = https://oapi.dingtalk.com/robot/send?access_token=ab\nsecret = " +
                           elsewhere + "\n\n[telegram]\ntoken = " + elsewhere +
                           "\nchat = 42\n\n[mail]\nserver = smtp.example.com\naccount = ops\npassword = " + elsewhere +
                           "\nfrom = ops@example.com\nto = a@example.com\n";
  writeFileBytes(directory.file("notify.ini"), text);
  NotifyFile file = readNotifyFile(directory.path());
  EXPECT_THAT(file.problems,
              ::testing::ElementsAre(
                  "notify.ini line 3: [dingtalk] secret was sealed by another user or on another machine and cannot "
                  "be opened here; it is kept as it is",
                  "notify.ini line 6: [telegram] token was sealed by another user or on another machine and cannot "
                  "be opened here; it is kept as it is",
                  "notify.ini line 12: [mail] password was sealed by another user or on another machine and cannot "
                  "be opened here; it is kept as it is"));
  ASSERT_EQ(file.channels.size(), 3u);
  for (const NoticeChannel& channel : file.channels) {
    EXPECT_EQ(channel.secret + channel.password, "") << channel.label();
    EXPECT_THAT(channelProblem(channel), HasSubstr("cannot be opened here")) << channel.label();
  }

  std::string reason;
  ASSERT_TRUE(saveNotifyChannels(directory.path(), file.channels, reason)) << reason;
  const std::string written = readFileBytes(directory.file("notify.ini"));
  for (const char* key : {"secret = ", "token = ", "password = "})
    EXPECT_THAT(written, HasSubstr(key + elsewhere + "\n")) << written;

  // One typed in its place replaces it.
  file.channels[0].secret = "SEC-new";
  ASSERT_TRUE(saveNotifyChannels(directory.path(), file.channels, reason)) << reason;
  const NotifyFile again = readNotifyFile(directory.path());
  EXPECT_EQ(again.channels[0].secret, "SEC-new");
  EXPECT_EQ(again.channels[0].unopenedSecret, "");
  EXPECT_EQ(again.channels[2].unopenedSecret, elsewhere);
  EXPECT_EQ(again.problems.size(), 2u);
  setPasswordKeyPath({});
}

// Spaces at the ends of a mail password belong to it: sealed, in the clear
// (double quotes), and written by hand in quotes.
TEST(NotifyFile, TheMailPasswordIsKeptExact) {
  const std::string mailSection = "[mail]\nserver = smtp.example.com\nfrom = a@example.com\nto = b@example.com\n";
  EXPECT_EQ(parseNotifyFile(mailSection + "password = \"  two spaces first\"\n").channels[0].password,
            "  two spaces first");
  EXPECT_EQ(parseNotifyFile(mailSection + "password = \"\"quoted\"\"\n").channels[0].password, "\"quoted\"");

  TempDirectory directory;
  NoticeChannel mail = parseNotifyFile(mailSection).channels[0];
  for (const std::string password : {" lead", "trail\t", " both ", "\"quoted\"", "plain"}) {
    SCOPED_TRACE(password);
    for (const bool withKey : {true, false}) {
      setPasswordKeyPath(withKey ? directory.file("password.key") : directory.file("notify.ini") + "/no/key");
      if (!withKey && passwordKeyReady()) continue;  // the platform's key is always there
      mail.password = password;
      std::string reason;
      ASSERT_TRUE(saveNotifyChannels(directory.path(), {mail}, reason)) << reason;
      const NotifyFile read = readNotifyFile(directory.path());
      EXPECT_TRUE(read.problems.empty());
      ASSERT_EQ(read.channels.size(), 1u);
      EXPECT_EQ(read.channels[0].password, password) << readFileBytes(directory.file("notify.ini"));
    }
  }
  setPasswordKeyPath({});
}

}  // namespace
}  // namespace vexor
