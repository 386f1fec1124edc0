// Characters iconv has converted between GBK and UTF-8 before, kept in
// tables shared by all threads, so that the characters a page repeats cost a
// table look-up instead of an iconv call each. Every entry is iconv's own
// output for that one character converted alone, which is what it writes for
// the character anywhere in a text: neither encoding keeps state between
// characters.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace vexor::known_characters {

// Appends the characters `gbk` starts with in UTF-8, as far as they are
// characters `gbkToUtf8` converts, and returns how many bytes of `gbk` they
// took. It stops before the first character iconv refuses (or that needs the
// bytes after `gbk`), which the caller converts with iconv as before.
std::size_t appendGbkAsUtf8(std::string& output, std::string_view gbk, iconv_t gbkToUtf8);

// The same from UTF-8 to GBK: stops before a malformed sequence, a character
// GBK has no place for, and any character beyond U+FFFF.
std::size_t appendUtf8AsGbk(std::string& output, std::string_view utf8, iconv_t utf8ToGbk);

}  // namespace vexor::known_characters
