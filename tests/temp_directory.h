// A fresh directory under the system's temporary directory for one test,
// removed with everything in it. Paths are UTF-8 strings, as the core takes
// them on every platform.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vexor::testing {

// Creates a randomly named directory when a TempDirectory is built and deletes it in the
// destructor, with helpers that read and write whole files as raw bytes. Paths pass through
// char8_t strings, so std::filesystem takes them as UTF-8 whatever the platform's narrow encoding.
inline std::filesystem::path pathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class TempDirectory {
 public:
  TempDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("vexor-test-" + std::to_string(random() % 1000000000));
      std::error_code error;
      // An existing name yields false, so a clash draws another number and path_ only ever names a
      // directory made here.
      if (std::filesystem::create_directory(candidate, error)) path_ = utf8FromPath(candidate);
    }
  }
  ~TempDirectory() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(pathFromUtf8(path_), ignored);
  }
  // A copy's destructor would delete the directory while the original still uses it.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFileBytes(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes as the statement ends, so the bytes are flushed before returning.
  std::ofstream(pathFromUtf8(path), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vexor::testing
