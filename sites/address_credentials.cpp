#include "sites/address_credentials.h"

#include <sodium.h>

#include <algorithm>

#include "sites/password_seal.h"

namespace vexor {
namespace {

constexpr std::string_view sealMarker = "vexor-sealed";
constexpr std::string_view mask = "****";
// Letters, digits, "-" and "_" only: the sealed text is a valid password in a URL.
constexpr int sealedVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Where an address's user info is: bytes [from, at), "@" at `at`.
struct UserInfo {
  bool found = false;
  std::size_t from = 0, at = 0;
  std::string_view raw;       // still percent-encoded
  std::string_view user;      // up to the first ":"
  std::string_view password;  // after it
  bool hasColon = false;
};

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

UserInfo findUserInfo(std::string_view address) {
  UserInfo info;
  const auto scheme = address.find("://");
  // A "://" inside a query ("x?u=http://a@b") is no scheme.
  if (scheme == std::string_view::npos || scheme == 0 ||
      !std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(scheme), isSchemeCharacter))
    return info;
  info.from = scheme + 3;
  // Walks whole characters: the second byte of a GBK character may be "@";
  // "/", "?" and "#" lie below the second bytes' range.
  for (std::size_t i = info.from; i < address.size();) {
    const char c = address[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      i += 2;
      continue;
    }
    if (c == '/' || c == '?' || c == '#') break;
    if (c == '@') {
      info.found = true;
      info.at = i;
    }
    ++i;
  }
  if (!info.found) return info;
  info.raw = address.substr(info.from, info.at - info.from);
  const auto colon = info.raw.find(':');
  info.hasColon = colon != std::string_view::npos;
  info.user = info.raw.substr(0, colon);
  info.password = info.hasColon ? info.raw.substr(colon + 1) : std::string_view();
  return info;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" made the byte; a "%" not followed by two hex digits stays as it is,
// and so does "%00": a Text never holds a zero byte.
Text percentDecoded(std::string_view text) {
  Text decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) {
      decoded += text[i];
      continue;
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The address with its user info replaced by `userInfo` ("" drops the "@" too).
Text withUserInfo(std::string_view address, const UserInfo& info, std::string_view userInfo) {
  Text rebuilt(address.substr(0, info.from));
  if (!userInfo.empty()) rebuilt.append(userInfo).append("@");
  return rebuilt.append(address.substr(info.at + 1));
}

bool hasCredentials(const UserInfo& info) {
  return info.found && (!info.user.empty() || !info.password.empty());
}

bool isSealed(const UserInfo& info) { return info.found && info.user == sealMarker && info.hasColon; }

}  // namespace

Text withoutCredentials(std::string_view address, AddressCredentials* credentials) {
  const UserInfo info = findUserInfo(address);
  if (credentials) {
    credentials->sealedElsewhere = isSealed(info);
    credentials->user = credentials->sealedElsewhere ? Text() : percentDecoded(info.user);
    credentials->password = credentials->sealedElsewhere ? Text() : percentDecoded(info.password);
  }
  return info.found ? withUserInfo(address, info, "") : Text(address);
}

Text maskedAddress(std::string_view address) {
  const UserInfo info = findUserInfo(address);
  return hasCredentials(info) ? withUserInfo(address, info, mask) : Text(address);
}

Text sealedAddress(const Text& address) {
  const UserInfo info = findUserInfo(address);
  if (!hasCredentials(info) || isSealed(info)) return address;
  std::string sealed;
  if (!sealPassword(Text(info.raw), sealed)) return withUserInfo(address, info, "");
  std::string encoded(sodium_base64_encoded_len(sealed.size(), sealedVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(sealed.data()),
                    sealed.size(), sealedVariant);
  encoded.resize(encoded.find('\0'));
  return withUserInfo(address, info, Text(sealMarker) + ":" + encoded);
}

Text unsealedAddress(const Text& stored) {
  const UserInfo info = findUserInfo(stored);
  if (!isSealed(info)) return stored;
  std::string sealed(info.password.size(), '\0');
  std::size_t sealedSize = 0;
  Text userInfo;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), info.password.data(),
                        info.password.size(), nullptr, &sealedSize, nullptr, sealedVariant) != 0 ||
      !openSealed(std::string_view(sealed.data(), sealedSize), userInfo)) {
    return stored;
  }
  return withUserInfo(stored, info, userInfo);
}

Text editorAddress(std::string_view address) {
  const UserInfo info = findUserInfo(address);
  if (!info.found || info.password.empty()) return Text(address);
  return withUserInfo(address, info, Text(info.user) + ":" + Text(mask));
}

Text addressAfterEdit(std::string_view edited, std::string_view stored) {
  const UserInfo typed = findUserInfo(edited);
  const UserInfo before = findUserInfo(stored);
  if (typed.found && typed.raw == mask)
    return withUserInfo(edited, typed, hasCredentials(before) ? before.raw : std::string_view());
  if (!typed.found || !typed.hasColon || typed.password != mask) return Text(edited);
  if (!before.found || before.password.empty()) return Text(edited);
  return withUserInfo(edited, typed, Text(typed.user) + ":" + Text(before.password));
}

}  // namespace vexor
