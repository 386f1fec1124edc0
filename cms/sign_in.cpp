// The admin client's sign-in: the plain post first, as every CMS without its
// defences up expects; the login form's token and the verification code only
// when the CMS asks for them; and taking up a kept session.
#include <algorithm>

#include "cms/admin_requests.h"
#include "cms/cms_admin_client.h"
#include "cms/failure_reason.h"
#include "http/http_request.h"
#include "sites/address_credentials.h"
#include "text/text_convert.h"

namespace vexor {
namespace {

constexpr std::string_view loginPath = "/admin/index/login.html";
constexpr std::string_view codeImagePath = "/index.php/verify/index.html";
// Pictures shown before a site gives up: a wrong code or 换一张 asks again,
// an operator away from the desk must not keep the run forever.
constexpr int maxCodePictures = 20;

struct Reply {
  Text text;    // decoded
  Text status;  // "200 OK", "401 Unauthorized", or a numbered transport error
};

HttpRequest siteRequest(CmsAdminClient& client, const Text& url) {
  HttpRequest request;
  request.url = url;
  request.connections = &client.connections;
  request.serverUser = client.gateUser;
  request.serverPassword = client.gatePassword;
  return request;
}

Reply send(const HttpRequest& request, HttpReply& reply) {
  return {admin::decoded(httpRequest(request, &reply)), reply.status};
}

bool unauthorized(const Text& status) { return status.starts_with("401"); }

Text gateReason(const CmsAdminClient& client) {
  return client.gateUser.empty() && client.gatePassword.empty()
             ? GBK("后台入口要求密码（HTTP 401）：请把密码写进网站地址，如 http://用户名:密码@域名/admin.php")
             : GBK("后台入口的密码保护拒绝了地址中的用户名或密码（HTTP 401）：请检查网站地址中的 用户名:密码");
}

// Only the CMS's own sign-in page says a session is gone; a gate, a proxy or
// a web server in trouble answers for the CMS without knowing it.
CmsAdminClient::Resumed judgeResumedPage(const Text& page, const Text& status,
                                         const Text& location) {
  using Resumed = CmsAdminClient::Resumed;
  if (isSignInPage(page)) return Resumed::gone;
  if (status.starts_with("3"))
    return containsText(location, "/login") ? Resumed::gone : Resumed::unanswered;
  if (status.starts_with("200") && !page.empty()) return Resumed::alive;
  return Resumed::unanswered;
}

Text gateSealedElsewhereReason() {
  return GBK("网站地址中的后台入口密码是其他用户或在其他电脑上加密保存的，在本机无法解开：请在网站地址中重新填写 用户名:密码");
}

Text codeReason() {
  return GBK("后台开启了登录验证码：请在桌面程序中登录一次（或用 vexor-run login），或关闭 后台登录验证");
}

}  // namespace

bool CmsAdminClient::login(const Text& address, const Text& account, const Text& password) {
  Text reason;
  return login(address, account, password, reason, {});
}

bool CmsAdminClient::login(const Text& address, const Text& account, const Text& password,
                           Text& reason) {
  return login(address, account, password, reason, {});
}

bool CmsAdminClient::login(const Text& address, const Text& account, const Text& password,
                           Text& reason, const CodeAsker& askCode) {
  reason.clear();
  cookies.clear();
  csrfToken.clear();
  askedForCode = false;
  AddressCredentials gate;
  baseUrl = withoutCredentials(trimText(address), &gate);
  gateUser = gate.user;
  gatePassword = gate.password;
  if (gate.sealedElsewhere) {
    reason = gateSealedElsewhereReason();
    signedIn = 0;
    return false;
  }
  const Text loginUrl = baseUrl + Text(loginPath);
  // Encoded like every other form value, so "&", "+", "%", "=" and Chinese
  // characters in an account or password reach the CMS intact.
  const Text credentials = "admin_name=" + urlEncode(account) + "&admin_pwd=" + urlEncode(password);

  const auto post = [&](const Text& extraFields, bool withCookies) {
    HttpRequest request = siteRequest(*this, loginUrl);
    request.method = HttpMethod::post;
    request.body = credentials + extraFields;
    request.headers = Text(admin::formHeaders);
    if (withCookies) request.cookies = &cookies;
    HttpReply reply;
    const Reply answer = send(request, reply);
    // The reply's cookies, merged over the ones sent.
    cookies = reply.responseCookies;
    return answer;
  };
  const auto judge = [&](const Reply& answer) {
    signedIn = containsText(answer.text, GBK("登录成功")) ? 1 : 0;
    if (signedIn == 1) return true;
    if (unauthorized(answer.status)) {
      reason = gateReason(*this);
    } else if (isCsrfRefusal(answer.text)) {
      reason = GBK("后台的CSRF防护拒绝了登录（登录页的令牌缺失或已过期）：请重新运行；仍然如此时，可在 后台安全 中关闭 后台CSRF防护");
    } else {
      std::vector<Text> secrets = cookieValues(cookies);
      secrets.push_back(password);
      reason = failureReason(answer.text, secrets);
    }
    return false;
  };

  // The plain post, as it always went: a CMS without its defences up signs
  // in on it, and sees nothing new.
  Reply answer = post({}, false);
  if (judge(answer)) return true;
  if (unauthorized(answer.status) ||
      !(isCsrfRefusal(answer.text) || isWrongCode(answer.text) ||
        containsText(answer.text, GBK("非法请求")))) {
    return false;
  }

  // The CMS wants the login form's token, a verification code or both: each
  // try reads the form again, since a token is spent by the post it rides.
  Text codeProblem;
  for (int pictures = 0;;) {
    HttpRequest formRequest = siteRequest(*this, loginUrl);
    formRequest.cookies = &cookies;
    HttpReply formReply;
    const Reply form = send(formRequest, formReply);
    cookies = formReply.responseCookies;
    if (unauthorized(form.status)) {
      reason = gateReason(*this);
      return false;
    }
    const Text token = loginFormToken(form.text);
    Text fields = token.empty() ? Text() : "&__token__=" + token;
    if (!asksVerificationCode(form.text)) return judge(post(fields, true));

    askedForCode = true;
    if (!askCode) {
      reason = codeReason();
      return false;
    }
    CodeAnswer code;
    do {
      if (++pictures > maxCodePictures) {
        reason = GBK("验证码尝试次数过多，已放弃本次登录");
        return false;
      }
      HttpRequest imageRequest = siteRequest(*this, siteRootOf(baseUrl) + Text(codeImagePath));
      imageRequest.cookies = &cookies;
      HttpReply imageReply;
      httpRequest(imageRequest, &imageReply);
      // The code is kept in the session the picture was drawn for.
      if (!imageReply.responseCookies.empty()) cookies = imageReply.responseCookies;
      Bytes image = std::move(imageReply.rawBody);
      if (!isPicture(image) || image.size() > maxCodeImageBytes) {
        reason = GBK("后台的验证码图片无法读取（返回的不是图片）：请稍后再试，或关闭 后台登录验证");
        return false;
      }
      code = askCode(image, codeProblem);
    } while (code.kind == CodeAnswer::Kind::newImage);
    if (code.kind == CodeAnswer::Kind::skip) {
      reason = GBK("未输入验证码，已跳过");
      return false;
    }
    fields += "&verify=" + urlEncode(trimText(code.digits));
    answer = post(fields, true);
    if (judge(answer)) return true;
    if (!isWrongCode(answer.text)) return false;
    codeProblem = GBK("验证码错误，请重新输入");
  }
}

CmsAdminClient::Resumed CmsAdminClient::resumeSession(const Text& address,
                                                      const Text& keptCookies, Text& reason) {
  reason.clear();
  AddressCredentials gate;
  baseUrl = withoutCredentials(trimText(address), &gate);
  gateUser = gate.user;
  gatePassword = gate.password;
  csrfToken.clear();
  askedForCode = false;
  signedIn = 0;
  // Without the gate's password nothing is asked; the kept sign-in stays.
  if (gate.sealedElsewhere) {
    reason = gateSealedElsewhereReason();
    return Resumed::unanswered;
  }
  cookies = keptCookies;
  HttpRequest request = siteRequest(*this, baseUrl + "/admin/collect/index.html");
  request.cookies = &cookies;
  HttpReply reply;
  const Reply page = send(request, reply);
  if (!reply.responseCookies.empty()) cookies = reply.responseCookies;
  const Resumed resumed = judgeResumedPage(page.text, reply.status, reply.location);
  if (resumed == Resumed::alive) {
    signedIn = 1;
    admin::noteCsrfToken(*this, page.text);
    return resumed;
  }
  cookies.clear();
  // Whoever must sign in anew wants to know whether a code will be asked.
  askedForCode = resumed == Resumed::gone && asksVerificationCode(page.text);
  if (resumed == Resumed::unanswered) {
    reason = unauthorized(reply.status)                         ? gateReason(*this)
             : page.text.empty() && reply.status.starts_with("2") ? GBK("后台未返回内容")
                                                                  : GBK("后台无法访问（") + reply.status + GBK("）");
  }
  return resumed;
}

}  // namespace vexor
