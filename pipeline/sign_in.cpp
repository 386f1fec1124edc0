#include "pipeline/sign_in.h"

#include "cms/kept_sign_in.h"

namespace vexor {
namespace {

// A failed store costs one log line and leaves run.keptCookies as it was; the run stays signed in.
void keepSession(SiteRun& run) {
  KeptSignIns* kept = run.host.keptSignIns();
  if (!kept || run.client.cookies.empty()) return;
  Text error;
  if (kept->keep(run.site.address, run.site.account, run.site.password, run.client.cookies, &error)) {
    run.keptCookies = run.client.cookies;
  } else {
    run.host.appendLog(GBK("【") + run.site.remark + GBK("】登录状态未能保存，下次运行将重新登录：") + error);
  }
}

}  // namespace

bool signIn(SiteRun& run, Text& reason) {
  const Text& remark = run.site.remark;
  KeptSignIns* kept = run.host.keptSignIns();
  bool hadKept = false;
  if (kept) {
    Text cookies;
    switch (kept->find(run.site.address, run.site.account, run.site.password, cookies)) {
      case KeptSignIns::Lookup::found:
        hadKept = true;
        switch (run.client.resumeSession(run.site.address, cookies, reason)) {
          case CmsAdminClient::Resumed::alive:
            run.keptCookies = cookies;
            run.host.appendLog(GBK("【") + remark + GBK("】，沿用保存的登录状态。"));
            return true;
          case CmsAdminClient::Resumed::unanswered:
            // An outage says nothing about the session: it stays for the
            // next run, which would otherwise need a code typed by hand.
            return false;
          case CmsAdminClient::Resumed::gone:
            // Gone on the CMS's side: asking again next time would only cost
            // a request. A twin row that signed in meanwhile kept a newer
            // session, which stays.
            kept->forgetIfHolds(run.site.address, run.site.account, run.site.password, cookies);
            break;
        }
        break;
      case KeptSignIns::Lookup::damaged:
        // Said once: the file goes, and a good sign-in writes a new one.
        kept->forget(run.site.address, run.site.account);
        run.host.appendLog(GBK("【") + remark + GBK("】保存的登录状态无法读取，已忽略，重新登录"));
        break;
      case KeptSignIns::Lookup::sealedElsewhere:
        // Another user's or another key's: not ours to delete; a good sign-in
        // here replaces it.
        run.host.appendLog(GBK("【") + remark +
                           GBK("】保存的登录状态无法解密（由其他用户或其他密钥保存），已保留，重新登录"));
        break;
      case KeptSignIns::Lookup::otherPassword:
        // Another row for the same account, or a password changed in the
        // list: this password is tried, and the session made with the other
        // one stays for its own row until a sign-in here replaces it.
        break;
      case KeptSignIns::Lookup::none:
        break;
    }
  }

  CodeAsker askCode;
  if (run.host.canAskVerificationCode()) {
    askCode = [&run, said = false](const Bytes& image, const Text& problem) mutable {
      run.host.setSiteStatus(run.row, loginStatusColumn, GBK("等待验证码"));
      if (!said) run.host.appendLog(GBK("【") + run.site.remark + GBK("】后台要求输入登录验证码，等待输入..."));
      said = true;
      return run.host.askVerificationCode(run.row, run.siteIndex, run.site.remark, image, problem);
    };
  }
  if (!run.client.login(run.site.address, run.site.account, run.site.password, reason, askCode)) {
    if (run.client.askedForCode && !askCode && hadKept) {
      reason = GBK("后台开启了登录验证码，登录状态已过期：请在桌面程序中登录一次，或关闭 后台登录验证");
    }
    return false;
  }
  keepSession(run);
  return true;
}

void keepSessionAfterRun(SiteRun& run) {
  if (run.keptCookies.empty()) return;
  if (run.client.cookies != run.keptCookies) {
    keepSession(run);
  } else if (KeptSignIns* kept = run.host.keptSignIns()) {
    // The refresh between runs counts its wait from here.
    kept->noteUse(run.site.address, run.site.account);
  }
}

}  // namespace vexor
