// The CMS's sign-in defences as a site answers them: the web server's basic
// authentication, the CSRF guard's refusals and meta token, and the
// verification code's picture.
#include <strings.h>

#include <array>
#include <cstdint>

#include "fake_internal.h"

namespace vexor::fake {
namespace {

// Standard alphabet, padding optional; false on any other character.
bool base64Decode(const std::string& text, std::string& out) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int count = 0;
  // Trailing padding is cut first, so text of nothing but '=' decodes to an empty string and
  // succeeds, while a '=' in the middle fails the alphabet lookup.
  std::size_t end = text.find_last_not_of('=');
  end = end == std::string::npos ? 0 : end + 1;
  for (std::size_t i = 0; i < end; ++i) {
    const std::size_t value = alphabet.find(text[i]);
    if (value == std::string::npos) return false;
    // Old bits are never masked off: at most 12 are pending here, and those shifted out at the top
    // were already emitted. "QQ" gives 16 and 16, so bits is 1040 and count 12; 1040 >> 4 is 65,
    // 'A', and the 4 leftover bits are dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return true;
}

// ---- the picture: the digits in a 3x5 font, scaled up, as a grey PNG ----

constexpr std::array<const char*, 10> digitFont = {
    "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
    "111100111001111", "111100111101111", "111001010010010", "111101111101111", "111101111001111"};

void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// CRC-32 as PNG wants it, bit by bit with the reflected polynomial. `0u - (crc & 1u)` is all ones
// when the low bit is set and zero otherwise, which stands in for a branch. The unsigned char cast
// keeps bytes from 0x80 up from being sign-extended into the upper bits.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The length counts the data alone, but the checksum covers type and data; a reader rejects the
// chunk if either is computed over the other range.
void appendChunk(std::string& png, const std::string& type, const std::string& data) {
  appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  png += type + data;
  appendBigEndian(png, crc32(type + data));
}

// One stored (uncompressed) deflate block in a zlib wrapper: the rows stay
// far below the block's 65535-byte limit.
std::string zlibStored(const std::string& data) {
  std::string out = "\x78\x01";
  out += '\x01';  // the final block, stored
  // Stored blocks carry their length low byte first, then its complement, unlike the big-endian
  // checksum at the end. 1932 bytes (0x078C) are written 8C 07 73 F8.
  const auto length = static_cast<std::uint16_t>(data.size());
  const auto inverse = static_cast<std::uint16_t>(~length);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(inverse & 0xFF);
  out += static_cast<char>(inverse >> 8);
  out += data;
  // Adler-32 of the uncompressed bytes: a starts at 1, and both sums are kept modulo 65521.
  std::uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  appendBigEndian(out, (b << 16) | a);
  return out;
}

// Expects characters '0' to '9' only, since each one indexes the font directly. A digit takes
// three columns and a blank one, with a one-cell margin around the whole: four digits make 17 by 7
// cells, or 68 by 28 pixels.
std::string digitsPicture(const std::string& digits) {
  constexpr int scale = 4;
  const int cellsWide = 1 + 4 * static_cast<int>(digits.size()), cellsHigh = 7;
  const int width = cellsWide * scale, height = cellsHigh * scale;
  std::string rows;
  for (int y = 0; y < height; ++y) {
    rows += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      // Subtracting 1 makes the margin cell -1, which the sign tests must reject before the
      // division and remainder are used as indexes. Pixel x=24, y=8 gives cx=5, cy=1: second
      // digit, font position 1 * 3 + 1 = 4.
      const int cx = x / scale - 1, cy = y / scale - 1;
      bool ink = false;
      if (cx >= 0 && cy >= 0 && cy < 5 && cx % 4 < 3 && cx / 4 < static_cast<int>(digits.size()))
        ink = digitFont[digits[cx / 4] - '0'][cy * 3 + cx % 4] == '1';
      rows += static_cast<char>(ink ? 0x20 : 0xF0);
    }
  }
  std::string header;
  appendBigEndian(header, static_cast<std::uint32_t>(width));
  appendBigEndian(header, static_cast<std::uint32_t>(height));
  // The explicit size is needed because the bytes include zeros, at which a plain literal would
  // end.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlibStored(rows));
  appendChunk(png, "IEND", "");
  return png;
}

}  // namespace

bool FakeSite::State::basicAuthPasses(const RecordedRequest& request) const {
  if (basicUser.empty() && basicPassword.empty()) return true;
  const std::string line = request.header("Authorization");
  if (line.size() < 6 || strncasecmp(line.c_str(), "Basic ", 6) != 0) return false;
  std::string pair;
  // Extra spaces after the scheme are tolerated. With nothing after it the position is npos, which
  // has to be caught before substr, as that would throw.
  const std::size_t start = line.find_first_not_of(' ', 6);
  if (start == std::string::npos || !base64Decode(line.substr(start), pair)) return false;
  // Later colons belong to the password: "guard:a:b" is user "guard" with password "a:b".
  const std::size_t colon = pair.find(':');
  return colon != std::string::npos && pair.substr(0, colon) == basicUser &&
         pair.substr(colon + 1) == basicPassword;
}

Reply FakeSite::State::basicAuthRefusal() const {
  Reply reply;
  reply.status = 401;
  reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"admin\"");
  reply.body =
      "<html>\n<head><title>401 Authorization Required</title></head>\n<body>\n"
      "<center><h1>401 Authorization Required</h1></center>\n</body>\n</html>\n";
  return reply;
}

// The emptiness tests matter: an absent field reads as "", which would otherwise equal a sign-in
// token already cleared. Both comparisons are made before the clearing, so the current try still
// counts while a repeat with the same token fails. A form token must be known to the session and
// to the site, and is not removed here.
bool FakeSite::State::csrfPasses(const RecordedRequest& request, Session* session, bool signIn) {
  if (session == nullptr) return false;
  const std::string token = request.param("__token__");
  const std::string header = request.header("X-CSRF-Token");
  const bool formToken = !token.empty() && (token == session->signInToken ||
                                            (session->formTokens.count(token) > 0 && tokens.count(token) > 0));
  const bool metaToken = !header.empty() && csrfMetaMode != CsrfMetaMode::Empty && header == session->metaToken;
  if (signIn) session->signInToken.clear();
  return formToken || metaToken;
}

Reply FakeSite::State::csrfRefusal(const RecordedRequest& request) const {
  Reply reply;
  reply.status = 403;
  if (strcasecmp(request.header("X-Requested-With").c_str(), "XMLHttpRequest") == 0) {
    reply.contentType = "application/json; charset=utf-8";
    reply.body = "{\"code\":1002,\"msg\":\"请不要重复提交表单\"}";
  } else {
    reply.body = "请不要重复提交表单";
  }
  return reply;
}

void FakeSite::State::addCsrfMeta(Reply& reply, Session& session) {
  // Under the charset's line, which stays first as the browser wants it.
  const std::string head = "<head>\n<meta charset=\"utf-8\">\n";
  // A reply that is not a 200 HTML page with exactly this head is left alone, and returns before a
  // new token is drawn, so the token the client last saw stays valid.
  const std::size_t at = reply.body.find(head);
  if (reply.status != 200 || reply.contentType.rfind("text/html", 0) != 0 || at == std::string::npos) return;
  if (csrfMetaMode == CsrfMetaMode::Changing) session.metaToken = randomHex(random, 32);
  const std::string content = csrfMetaMode == CsrfMetaMode::Empty ? "" : session.metaToken;
  reply.body.insert(at + head.size(), "<meta name=\"mac-admin-csrf\" content=\"" + content + "\">\n");
}

Reply FakeSite::State::verificationImage(const RecordedRequest& request) {
  Reply reply;
  if (verificationImageBroken) {
    // What the framework shows when the picture library fails on the server.
    reply.body =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>系统发生错误</title>\n</head>\n"
        "<body>\n<div class=\"exception\">\n<h1>[2] ErrorException in Captcha.php line 196</h1>\n"
        "<p>imagettftext(): Could not find/open font</p>\n</div>\n</body>\n</html>\n";
    return reply;
  }
  Session* session = liveSession(request);
  if (session == nullptr) session = &sessions[startSession(reply)];
  std::string code;
  // Kept as text, so leading zeros survive, and only digits reach digitsPicture.
  for (int i = 0; i < 4; ++i) code += static_cast<char>('0' + random() % 10);
  // A new picture replaces the session's earlier code, so only the latest one shown can match.
  session->verificationCode = code;
  lastVerificationCode = code;
  ++verificationImages;
  reply.contentType = "image/png";
  reply.body = digitsPicture(code);
  return reply;
}

}  // namespace vexor::fake
