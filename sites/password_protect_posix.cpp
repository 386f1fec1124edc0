// Linux: libsodium secretbox under a key made on first use in the user's
// config directory, mode 0600.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "sites/password_protect.h"
#include "sites/password_seal.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The mutex guards the other fields, and each use of the key below holds it. The key bytes count
// only while loaded is true.
struct KeyState {
  std::mutex mutex;
  std::string path;  // empty: the default place in the user's config directory
  bool loaded = false;
  Key key{};
};

KeyState& keyState() {
  static KeyState state;
  return state;
}

std::string osReason() { return std::strerror(errno); }

// One read may return fewer bytes than asked, so it goes on until the buffer is full, the file
// ends or an error stops it. missing is set only when open fails, so loadKey makes a key for an
// absent file and leaves a damaged one in place.
bool readKeyFile(const std::string& path, Key& key, std::string& reason, bool* missing = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    reason = osReason();
    return false;
  }
  // One byte more than a key, to notice a file that is too long.
  std::array<unsigned char, crypto_secretbox_KEYBYTES + 1> buffer{};
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  // With a 32-byte key the buffer takes 33 bytes: a longer file fills 33, a shorter one fewer than
  // 32, and both are refused before key is touched.
  if (filled != key.size()) {
    reason = "the key file does not hold a " + std::to_string(key.size()) + "-byte key";
    return false;
  }
  std::memcpy(key.data(), buffer.data(), key.size());
  sodium_memzero(buffer.data(), buffer.size());
  return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The key is written whole to a private temporary file and then linked into
// place, so a second process never sees a half-written key: it either wins
// the link or reads the winner's key.
bool createKeyFile(const std::string& path, Key& key, std::string& reason) {
  randombytes_buf(key.data(), key.size());
  const std::string temporary =
      path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(randombytes_random());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = osReason();
    return false;
  }
  // The bytes are flushed before link gives them their final name, and the reason is read before
  // close can change errno.
  const bool written = writeAll(fd, key.data(), key.size()) && fsync(fd) == 0;
  if (!written) reason = osReason();
  close(fd);
  const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
  // unlink may change errno, so link's own is saved first.
  const int linkError = errno;
  unlink(temporary.c_str());
  if (linked) return true;
  // Another process made the file first. Its key replaces the random one here, because passwords
  // sealed under a key that was not kept could not be opened later.
  if (written && linkError == EEXIST) return readKeyFile(path, key, reason);
  if (written) reason = std::strerror(linkError);
  return false;
}

// The caller holds the mutex. A failure leaves loaded false, so the next call tries again from the
// start.
bool loadKey(KeyState& state, Text* error) {
  if (state.loaded) return true;
  if (sodium_init() < 0) {
    if (error) *error = GBK("密码保护组件无法初始化");
    return false;
  }
  std::string reason;
  std::string path = state.path;
  if (path.empty()) {
    const std::string directory = userConfigDirectory(&reason);
    if (!directory.empty()) path = directory + "/password.key";
  } else if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    makeDirectories(path.substr(0, slash), &reason);
  }
  bool ok = false;
  if (!path.empty()) {
    bool missing = false;
    ok = readKeyFile(path, state.key, reason, &missing);
    if (missing) ok = createKeyFile(path, state.key, reason);
  }
  if (!ok) {
    if (error) *error = GBK("无法读取或创建密码密钥文件") + utf8ToText(path) + GBK("：") + utf8ToText(reason);
    return false;
  }
  state.loaded = true;
  return true;
}

}  // namespace

bool passwordKeyReady(Text* error) {
  KeyState& state = keyState();
  std::lock_guard lock(state.mutex);
  return loadKey(state, error);
}

// Forgets the cached key, so the next use reads or makes the one at the new path; an empty path
// brings back the default place.
void setPasswordKeyPath(const std::string& path) {
  KeyState& state = keyState();
  std::lock_guard lock(state.mutex);
  state.path = path;
  state.loaded = false;
  sodium_memzero(state.key.data(), state.key.size());
}

bool sealPassword(const Text& password, std::string& sealed) {
  KeyState& state = keyState();
  std::lock_guard lock(state.mutex);
  if (!loadKey(state, nullptr)) return false;

  // Layout: nonce, then tag and ciphertext as crypto_secretbox_easy writes them. An 8-byte
  // password gives 24 + 16 + 8 = 48 bytes.
  sealed.assign(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  // Each call needs a fresh nonce: two passwords under one key must not share one.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                        nonce, state.key.data());
  return true;
}

bool openSealed(std::string_view sealed, Text& password) {
  // 40 bytes or fewer hold no password byte, so they stop here, before the sizes below are
  // subtracted.
  if (sealed.size() <= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  KeyState& state = keyState();
  std::lock_guard lock(state.mutex);
  if (!loadKey(state, nullptr)) return false;

  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
  password.assign(cipherSize - crypto_secretbox_MACBYTES, '\0');
  // The tag check fails for a wrong key or altered bytes. By then password has been overwritten,
  // so the caller may use it only on true.
  return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                    nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce,
                                    state.key.data()) == 0;
}

}  // namespace vexor
