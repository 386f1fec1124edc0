#include "sites/password_protect.h"

#include <sodium.h>

#include <cstring>

#include "sites/password_seal.h"

namespace vexor {
namespace {

constexpr int base64Variant = sodium_base64_VARIANT_ORIGINAL;

}  // namespace

Text protectPassword(const Text& password) {
  if (password.empty()) return {};
  std::string sealed;
  if (!sealPassword(password, sealed)) return {};
  std::string encoded(sodium_base64_encoded_len(sealed.size(), base64Variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                    base64Variant);
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

Text unprotectPassword(const Text& stored) {
  if (stored.empty()) return {};
  Text password;
  return openProtectedPassword(stored, password) ? password : stored;
}

bool openProtectedPassword(const Text& stored, Text& password) {
  password.clear();
  std::string sealed(stored.size(), '\0');
  std::size_t sealedSize = 0;
  if (stored.empty() || sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(),
                                          stored.data(), stored.size(), nullptr, &sealedSize, nullptr,
                                          base64Variant) != 0) {
    return false;
  }
  sealed.resize(sealedSize);
  return openSealed(sealed, password);
}

}  // namespace vexor
