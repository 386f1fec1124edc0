// Windows: DPAPI for the current user. The system keeps the key, so there is
// no key file to make or lose.
#include <windows.h>
#include <dpapi.h>

#include "sites/password_protect.h"
#include "sites/password_seal.h"

namespace vexor {
namespace {

// DPAPI takes a non-const pointer even for input it only reads, hence the const_cast. The blob
// borrows the bytes, so they must outlive the call.
DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the output DPAPI allocated, then wipes and frees it; LocalFree is what the API asks for.
// The blob must not be used afterwards.
std::string takeBlob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

bool passwordKeyReady(Text* error) { return true; }

void setPasswordKeyPath(const std::string& path) {}

bool sealPassword(const Text& password, std::string& sealed) {
  DATA_BLOB clear = blobOf(password);
  DATA_BLOB protectedBlob{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt. No extra entropy is
  // passed, so openSealed passes none either.
  if (!CryptProtectData(&clear, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &protectedBlob))
    return false;
  sealed = takeBlob(protectedBlob);
  return true;
}

bool openSealed(std::string_view sealed, Text& password) {
  DATA_BLOB input = blobOf(sealed);
  DATA_BLOB clear{};
  if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &clear))
    return false;
  password = takeBlob(clear);
  return true;
}

}  // namespace vexor
