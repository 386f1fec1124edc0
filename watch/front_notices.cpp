/*
 * Turns a front-end notice into one channel message: a title and text for people, with the JSON
 * form of the same notice carried beside them. The notice's GBK fields are converted to UTF-8
 * before they are joined to the literals, which are used as UTF-8 already.
 */
#include "watch/front_notices.h"

#include "text/text_convert.h"
#include "watch/json_text.h"
#include "watch/site_notices.h"

namespace vexor {

std::string frontNoticeJson(const FrontNotice& notice) {
  std::string lines;
  // Even an empty line adds its two quotes, so `lines` is empty only before the first: no lines
  // give [], two give ["a","b"].
  for (const Text& line : notice.lines) lines += (lines.empty() ? "" : ",") + jsonString(textToUtf8(line));
  return "{\"event\":" + jsonString(notice.event) + ",\"recovered\":" + (notice.recovered ? "true" : "false") +
         ",\"site\":" + jsonString(textToUtf8(notice.remark)) +
         ",\"host\":" + jsonString(addressHost(textToUtf8(notice.address))) + ",\"lines\":[" + lines +
         "],\"time\":" + jsonString(notice.time) + "}";
}

ChannelMessage frontNoticeMessage(const FrontNotice& notice) {
  ChannelMessage message;
  const std::string site = textToUtf8(notice.remark);
  // `recovered` does not change a tamper title; "frontend-summary", which names no single site,
  // falls to the last branch.
  if (notice.event == "tamper") message.title = "前台出现变化：" + site;
  else if (notice.event == "frontend-down") message.title = (notice.recovered ? "前台已恢复：" : "前台无法访问：") + site;
  else if (notice.event == "certificate") message.title = (notice.recovered ? "证书已更新：" : "证书即将到期：") + site;
  else if (notice.event == "slow") message.title = (notice.recovered ? "前台速度已恢复：" : "前台变慢：") + site;
  else message.title = "前台监测";
  for (const Text& line : notice.lines) message.text += textToUtf8(line) + "\n";
  // The address may carry a login, so only its host is shown, and no line is added when there is
  // none.
  if (const std::string host = addressHost(textToUtf8(notice.address)); !host.empty()) message.text += "地址：" + host + "\n";
  message.text += "时间：" + notice.time;
  message.json = frontNoticeJson(notice);
  return message;
}

}  // namespace vexor
