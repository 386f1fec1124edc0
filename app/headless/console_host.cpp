#include "console_host.h"

#include <iostream>

#include "text/text_convert.h"

namespace vexor::headless {

std::string consoleLogLine(const Text& message) {
  return logTimestamp() + textToUtf8(message) + "\n";
}

ConsoleHost::ConsoleHost(SiteTable table, StageOptions options)
    : table_(std::move(table)), options_(options) {}

void ConsoleHost::appendLog(const Text& message) {
  // Stamped inside the lock, so lines appear in the order of their stamps.
  std::lock_guard<std::mutex> lock(outputLock_);
  const std::string line = consoleLogLine(message);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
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
