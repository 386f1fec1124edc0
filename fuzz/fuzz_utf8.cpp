// The structural UTF-8 test the admin client uses to pick a reply's decoding:
// it accepts everything a strict decoder accepts and every conversion result,
// and its answer survives concatenation.
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cms/cms_admin_client.h"
#include "text/text_convert.h"

using namespace vexor;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Strictly valid UTF-8 by iconv: no overlong forms, no surrogates, nothing cut.
bool strictUtf8(std::string_view bytes) {
  static const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string in(bytes);
  char* from = in.data();
  std::size_t left = in.size();
  while (left > 0) {
    char buffer[4096];
    char* to = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(converter, &from, &left, &to, &room) == static_cast<std::size_t>(-1) && errno != E2BIG)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool structural = isUtf8(input);

  if (strictUtf8(input)) check(structural);
  check(isUtf8(textToUtf8(utf8ToText(input))));
  check(isUtf8(textToUtf8(input.substr(0, input.find('\0')))));

  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  const bool head = isUtf8(input.substr(0, cut)), tail = isUtf8(input.substr(cut));
  if (head && tail) check(structural);
  return 0;
}
