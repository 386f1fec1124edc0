/*
 * Signs in to one chosen site with its stored account and saves the cookies for later runs. The
 * login call is given a callback that writes the code's picture to a temporary file, prints the
 * path and reads the reply from standard input. Exit status 0 needs both the login and the saving
 * to succeed.
 */
#include "login_command.h"

#include <filesystem>
#include <iostream>

#include "cms/cms_admin_client.h"
#include "cms/kept_sign_in.h"
#include "console_host.h"
#include "platform/platform.h"
#include "site_commands.h"
#include "sites/site_store.h"
#include "text/text_convert.h"

namespace vexor::headless {
namespace {

void say(const Text& message) { std::cout << consoleLogLine(message) << std::flush; }

std::string pictureExtension(const Bytes& image) {
  if (image.starts_with("\x89PNG")) return ".png";
  if (image.starts_with("GIF")) return ".gif";
  // Only the first bytes are looked at; an unrecognised picture is named .jpg too.
  return ".jpg";
}

}  // namespace

int signInAtTerminal(const CommandLine& line, const std::string& settingsPath) {
  std::string error;
  const auto chosen = chooseSites(line, settingsPath, error);
  if (!chosen) return fail(exitUsage, error);
  const SiteTable& table = chosen->table;
  const std::vector<int>& selected = chosen->sites;
  if (selected.size() != 1) return fail(exitUsage, "name one site to sign in");
  const SiteRecord& site = table[static_cast<std::size_t>(selected.front()) - 1];
  const Text& remark = site.remark;

  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
  std::string picturePath;
  const auto removePicture = [&picturePath] {
    std::error_code ignoredToo;
    if (!picturePath.empty()) std::filesystem::remove(fsPath(picturePath), ignoredToo);
  };
  const CodeAsker askCode = [&](const Bytes& image, const Text& problem) {
    // Each new picture replaces the last, so at most one is left to remove after the login.
    removePicture();
    // A shared temp folder: a name no one can guess, in a file no one else can read.
    std::string reason;
    picturePath = writeNewPrivateFile(utf8Path(folder), "vexor-code-", pictureExtension(image), image, reason);
    if (picturePath.empty()) {
      say(GBK("【") + remark + GBK("】验证码图片无法写入：") + utf8ToText(reason));
      return CodeAnswer{};
    }
    if (!problem.empty()) say(GBK("【") + remark + GBK("】") + problem);
    say(GBK("【") + remark + GBK("】验证码图片：") + utf8ToText(picturePath));
    std::cout << textToUtf8(GBK("请输入图片中的验证码（直接回车换一张，输入 - 跳过）：")) << std::flush;
    std::string typed;
    // End of input gives the same answer as "-", so a closed standard input does not keep asking.
    if (!std::getline(std::cin, typed)) return CodeAnswer{};
    while (!typed.empty() && (typed.back() == '\r' || typed.back() == ' ')) typed.pop_back();
    if (typed == "-") return CodeAnswer{};
    // Trailing blanks are gone by now, so a line of spaces asks for a new picture as well.
    if (typed.empty()) return CodeAnswer{CodeAnswer::Kind::newImage, {}};
    return CodeAnswer{CodeAnswer::Kind::digits, utf8ToText(typed)};
  };

  say(GBK("【") + remark + GBK("】，正在登录..."));
  CmsAdminClient client;
  Text reason;
  const bool signedIn = client.login(site.address, site.account, site.password, reason, askCode);
  // Before the result is checked, so the last picture goes after a failed login too.
  removePicture();
  if (!signedIn) {
    say(GBK("【") + remark + GBK("】登录失败，错误：") + reason);
    return exitFailed;
  }
  KeptSignIns kept(keptSignInFolder(settingsPath));
  Text keepError;
  if (!kept.keep(site.address, site.account, site.password, client.cookies, &keepError)) {
    say(GBK("【") + remark + GBK("】登录成功，但登录状态未能保存：") + keepError);
    return exitFailed;
  }
  say(GBK("【") + remark + GBK("】登录成功，已保存登录状态，之后的运行将沿用它。"));
  return exitOk;
}

}  // namespace vexor::headless
