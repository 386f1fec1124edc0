/*
 * Decides at start whether the program may go on, by comparing the text an update endpoint serves
 * with the running version. checkForUpdate makes one request for the version and, only if the
 * operator confirms the notice, a second one for the download address. That address must pass
 * isWebAddress before the system is asked to open it.
 */
#include "app/gui/update_check.h"

#include <QUrl>
#include <cstdlib>

#include "app/build_info.h"
#include "app/gui/prompter.h"
#include "app/gui/qt_text.h"
#include "http/http_request.h"

namespace vexor {

std::string updateBaseUrl() {
  if (const char* fromEnvironment = std::getenv("VEXOR_UPDATE_URL")) return fromEnvironment;
  return builtInUpdateUrl();
}

namespace {

// Slashes at the end of the base go first, so a base typed with one, several or none joins the
// path with a single slash.
Text fetch(std::string base, const char* path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest request;
  request.url = base + path;
  request.timeoutSeconds = 5;
  return httpRequest(request);
}

QString noticeText(const Text& newVersion) {
  return QStringLiteral("                     当前版本已更新,请及时更新软件             \r\n\r\n"
                        "                         请下载最新版本为:") +
         toQString(newVersion) + QStringLiteral("                              \r\n\r\n官方地址:") +
         QLatin1String(makerWebAddress) + QStringLiteral("\r\n\r\n请点击确定,立即下载");
}

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

}  // namespace

UpdateVerdict checkForUpdate(const std::string& baseUrl, QWidget* parent,
                             const std::function<void(const Text&)>& log) {
  if (baseUrl.empty()) return UpdateVerdict::KeepRunning;
  const Text version = fetch(baseUrl, "/banben.txt");
  // A dead endpoint says nothing about our version; it must not end the program.
  if (version.empty()) {
    log(GBK("检查更新失败，继续运行。"));
    return UpdateVerdict::KeepRunning;
  }
  // Plain equality, without ordering: an older number at the endpoint leads to the notice just as
  // a newer one does.
  if (version == programVersion()) return UpdateVerdict::KeepRunning;

  if (prompter().confirm(parent, QStringLiteral(" 提示"), noticeText(version))) {
    const Text body = fetch(baseUrl, "/down.txt");
    // Only the first line counts: of "A\r\nB" the search gives 1 and "A" is kept. Without a line
    // break it gives npos, and substr keeps the whole reply.
    const QUrl download(toQString(trimText(body.substr(0, body.find_first_of("\r\n")))),
                        QUrl::StrictMode);
    // Only a web page may be opened from what the endpoint sends.
    if (isWebAddress(download))
      prompter().openUrl(download);
    else
      log(GBK("下载地址不是 http 或 https 网址，已拒绝打开。"));
  }
  return UpdateVerdict::EndProgram;
}

}  // namespace vexor
