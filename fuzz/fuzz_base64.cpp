// Base64 of the built-in presets on arbitrary bytes: nothing crashes, the
// output never outgrows its input, and what an encoder writes (with the line
// breaks and blanks a data file may carry) decodes back unchanged.
#include <cstdint>
#include <cstdlib>

#include "sites/presets.h"

using namespace vexor;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string encodeBase64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Line breaks every 76 characters and a blank now and then, as files carry them.
std::string wrapped(const std::string& encoded, std::uint8_t seed) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0 && i % 76 == 0) out += "\r\n";
    if ((i + seed) % 29 == 0) out += ' ';
    out += encoded[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check(decodeBase64(input).size() <= input.size() / 4 * 3 + 3);

  const std::string encoded = encodeBase64(input);
  check(decodeBase64(encoded) == input);
  check(decodeBase64(wrapped(encoded, size ? data[0] : 0)) == input);
  return 0;
}
