/*
 * Sends a notice as an email over SMTP with libcurl and returns whether the server took it, with a
 * text for the operator. sendMail derives scheme and port from the channel's security, then lets
 * curl pull the message that mailText built through readUpload. The call blocks its thread until
 * curl finishes, the limit passes, or onProgress finds this thread's transfers stopped. A failed
 * transfer's curl code becomes the answer in mailFailure.
 */
#include "watch/mail_channel.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "http/http_request.h"
#include "platform/platform.h"

namespace vexor {
namespace {

std::string base64(const std::string& bytes) {
  // The length counts sodium's closing zero byte: 3 bytes of input get a buffer of 5, and cutting
  // at the first zero leaves the 4 characters.
  std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// A line break counts as not plain too: left as it is in a title, it would end the Subject line
// and start another header; encoded, it stays inside the value.
bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') return false;
  }
  return true;
}

// A header value: as it is when plain ASCII, else an encoded word (RFC 2047).
std::string headerValue(const std::string& text) {
  if (isAscii(text)) return text;
  return "=?UTF-8?B?" + base64(text) + "?=";
}

// "Thu, 17 Dec 2026 22:52:19 +0000", free of the locale's names.
std::string mailDate(std::time_t date) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm utc = utcTimeOf(date);
  char text[64];
  // tm_year counts from 1900, so 126 prints as 2026; tm_wday and tm_mon start at 0 and index the
  // tables directly.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday % 7], utc.tm_mday,
                months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The message and how much of it curl has taken. curl holds a pointer to it, so it must outlive
// the transfer.
struct Upload {
  std::string text;
  std::size_t sent = 0;
};

// Called by curl until it returns 0, which ends the message: a text of 1000 bytes and a buffer of
// 400 give 400, 400, 200, then 0.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto& upload = *static_cast<Upload*>(data);
  const std::size_t length = std::min(size * count, upload.text.size() - upload.sent);
  std::memcpy(buffer, upload.text.data() + upload.sent, length);
  upload.sent += length;
  return length;
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

int usualPort(MailSecurity security) {
  switch (security) {
    case MailSecurity::tls: return 465;
    case MailSecurity::starttls: return 587;
    case MailSecurity::none: return 25;
  }
  return 25;
}

// The operator's words for what went wrong; curl's detail follows, which
// names the server's reply but never the password.
std::string mailFailure(CURLcode code, long reply, const char* detail, const NoticeChannel& channel,
                        std::chrono::milliseconds limit) {
  std::string what;
  switch (code) {
    case CURLE_LOGIN_DENIED: what = "the server refused the account " + channel.account; break;
    case CURLE_USE_SSL_FAILED: what = "the server refused STARTTLS"; break;
    case CURLE_COULDNT_RESOLVE_HOST: what = "unknown mail server " + channel.server; break;
    case CURLE_COULDNT_CONNECT: what = "cannot reach the mail server " + channel.server; break;
    case CURLE_OPERATION_TIMEDOUT:
      // Rounded up, so a limit of 1500 ms reads as 2 s and one of 300 ms as 1 s, not 0.
      what = "no reply within " + std::to_string((limit.count() + 999) / 1000) + " s";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: what = "no TLS with the mail server"; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: what = "the mail server broke off"; break;
    default: what = "the mail server refused the message"; break;
  }
  // Reply 0 means no code came from the server and is left out. A refused login with code 535
  // reads "the server refused the account NAME (535): " and curl's detail.
  if (reply > 0) what += " (" + std::to_string(reply) + ")";
  if (detail && *detail) what += ": " + std::string(detail);
  return what;
}

}  // namespace

std::string mailText(const NoticeChannel& channel, const ChannelMessage& message, std::time_t date) {
  std::string text;
  text += "Date: " + mailDate(date) + "\r\n";
  text += "From: " + channel.from + "\r\n";
  text += "To: " + joined(channel.to) + "\r\n";
  text += "Subject: " + headerValue(message.title.empty() ? "Vexor" : message.title) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  // Base64 keeps every line short and every byte intact through any relay.
  const auto part = [](const std::string& type, const std::string& content) {
    std::string lines = "Content-Type: " + type + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string body = base64(content);
    // A body of 200 characters goes out as lines of 76, 76 and 48.
    for (std::size_t at = 0; at < body.size(); at += 76) lines += body.substr(at, 76) + "\r\n";
    return lines;
  };
  // part() brings its own headers and the blank line after them, so here its output simply carries
  // on the header block above.
  if (message.html.empty()) return text + part("text/plain", message.text);
  // No Base64 line can hold the boundary's "_".
  const std::string boundary = "=_vexor_alternative";
  text += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  // The order matters: mail readers show the last alternative they can display, so the HTML has to
  // follow the plain text.
  text += "--" + boundary + "\r\n" + part("text/plain", message.text);
  text += "--" + boundary + "\r\n" + part("text/html", message.html);
  return text + "--" + boundary + "--\r\n";
}

namespace {
// Any value but 0 makes curl abort the transfer.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return thisThreadsTransfersStopped() ? 1 : 0;
}
}  // namespace

ChannelResult sendMail(const NoticeChannel& channel, const ChannelMessage& message,
                       std::chrono::milliseconds limit) {
  static std::once_flag once;
  // Threads sending their first mail together wait here for a single global setup.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  ChannelResult result{channel.label(), false, {}};
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) {
    result.answer = "cannot start a mail transfer";
    return result;
  }
  CURL* h = handle.get();
  const int port = channel.port > 0 ? channel.port : usualPort(channel.security);
  const std::string url = std::string(channel.security == MailSecurity::tls ? "smtps://" : "smtp://") +
                          channel.server + ":" + std::to_string(port);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (channel.security == MailSecurity::starttls) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The curl program reads this variable by itself, the library does not.
  if (const std::string bundle = environmentVariable("CURL_CA_BUNDLE"); !bundle.empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
  if (!channel.account.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, channel.account.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, channel.password.c_str());
  }
  // The envelope addresses: the server delivers by these, not by the From and To headers in the
  // text.
  const std::string from = "<" + channel.from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* recipients = nullptr;
  for (const std::string& to : channel.to) recipients = curl_slist_append(recipients, ("<" + to + ">").c_str());
  // curl copies each address into the list but keeps only a pointer to the list itself, so the
  // owner here must last past curl_easy_perform.
  std::unique_ptr<curl_slist, ListCleanup> recipientList(recipients);
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients);
  Upload upload{mailText(channel, message, std::time(nullptr))};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  // Keeps curl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  // Called at least once a second: a sender closing down ends the transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  // Starts empty because curl may fail without writing to it; mailFailure then adds no detail.
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl_easy_perform(h);
  // Delivered means that the server accepted the message; a later bounce does not show here.
  if (code == CURLE_OK) {
    result.delivered = true;
    result.answer = "ok";
    return result;
  }
  long reply = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
  result.answer = mailFailure(code, reply, detail, channel, limit);
  return result;
}

}  // namespace vexor
