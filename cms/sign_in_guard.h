// What the sign-in needs when a CMS keeps its defences up: the login form's
// token, the admin pages' CSRF token, the verification code's picture.
#pragma once

#include <functional>
#include <string_view>

#include "text/gbk_text.h"

namespace vexor {

// The operator's answer to a verification code picture.
struct CodeAnswer {
  enum class Kind { digits, newImage, skip };
  Kind kind = Kind::skip;
  Text digits;  // what was typed, for Kind::digits
};

// Shows `image` (the CMS's picture, PNG, JPEG or GIF bytes) and waits for the
// answer. `reason` is empty on the first ask, else why the last try failed
// ("验证码错误"). Called on the run's worker thread; may block it.
using CodeAsker = std::function<CodeAnswer(const Bytes& image, const Text& reason)>;

// The longest a login or admin page may be for its tokens to be read.
inline constexpr std::size_t maxGuardPageBytes = 1u << 20;
// The largest verification picture taken; the CMS's are a few kilobytes.
inline constexpr std::size_t maxCodeImageBytes = 512u * 1024;

// The value of <meta name="mac-admin-csrf" content="..."> in an admin page;
// "" when there is none (older releases, the guard off) or it is empty.
Text adminCsrfToken(std::string_view page);
// The hidden __token__ of a form page; "" when it has none.
Text loginFormToken(std::string_view page);
// Whether a sign-in page asks for a verification code (an input named verify).
bool asksVerificationCode(std::string_view page);
// Whether a page is the CMS's sign-in page (its form has admin_pwd), which an
// admin page answers with once the session is gone.
bool isSignInPage(std::string_view page);
// Whether the bytes are a PNG, JPEG or GIF picture.
bool isPicture(const Bytes& bytes);
// Whether a reply is the CSRF guard refusing a post for a missing or stale
// token: "请不要重复提交表单" with code 1002, or that bare text alone.
bool isCsrfRefusal(std::string_view decodedReply);
// Whether a sign-in reply refused the verification code ("验证码错误").
bool isWrongCode(std::string_view decodedReply);

}  // namespace vexor
