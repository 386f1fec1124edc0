#include "console_host.h"

#include <iostream>

#include "journal.h"
#include "text/text_convert.h"

namespace vexor::headless {

std::string consoleLogLine(const Text& message) {
  return logTimestamp() + textToUtf8(message) + "\n";
}

ConsoleHost::ConsoleHost(SiteTable table, StageOptions options)
    : table_(std::move(table)), options_(options) {}

ConsoleHost::~ConsoleHost() = default;

void ConsoleHost::setJournal(std::unique_ptr<Journal> journal) { journal_ = std::move(journal); }

namespace {

// The address and the account of a site's key, UTF-8.
std::pair<std::string, std::string> addressAndAccount(const Text& site) {
  const std::size_t cut = site.find('\n');
  return {textToUtf8(site.substr(0, cut)), cut == Text::npos ? std::string() : textToUtf8(site.substr(cut + 1))};
}

}  // namespace

std::string siteLinePrefix(const Text& site) {
  const auto [address, account] = addressAndAccount(site);
  return "[" + address + " " + account + "] ";
}

void ConsoleHost::appendLog(const Text& message) { write(nullptr, message); }

void ConsoleHost::appendSiteLog(const Text& site, const Text& message) { write(&site, message); }

void ConsoleHost::write(const Text* site, const Text& message) {
  // Stamped inside the lock, so lines appear in the order of their stamps.
  std::lock_guard<std::mutex> lock(outputLock_);
  std::string line = consoleLogLine(message);
  bool sent = false;
  if (journal_) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (site) {
      auto [address, account] = addressAndAccount(*site);
      fields.emplace_back("SITE", std::move(address));
      fields.emplace_back("SITE_ACCOUNT", std::move(account));
    }
    sent = journal_->send(line.substr(0, line.size() - 1), fields);
  }
  if (!sent) {
    if (site && sitePrefix_) line = siteLinePrefix(*site) + line;
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  }
  if (logCopy_) logCopy_(textToUtf8(message));
}

// Rows of the runner are the table's entries in order.
int ConsoleHost::siteIndexOfRow(int row) {
  return row >= 0 && row < static_cast<int>(table_.size()) ? row + 1 : 0;
}

std::optional<SiteRecord> ConsoleHost::siteRecord(int siteIndex) {
  if (siteIndex < 1 || siteIndex > static_cast<int>(table_.size())) return std::nullopt;
  return table_[siteIndex - 1];
}

void ConsoleHost::setTimerInterval(int siteIndex, int intervalMs) {
  if (timerSink_) timerSink_(siteIndex, intervalMs);
}

}  // namespace vexor::headless
