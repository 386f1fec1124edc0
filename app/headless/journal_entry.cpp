/*
 * Builds the bytes of one journal entry, which Journal::send passes to the socket as a single
 * datagram on Linux.
 */
#include <cstdint>

#include "journal.h"

namespace vexor::headless {

std::string journalEntry(const std::string& message, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string entry;
  const auto field = [&entry](const std::string& name, const std::string& value) {
    entry += name;
    entry += '\n';
    std::uint64_t size = value.size();
    // Lowest byte first: a value of 300 bytes gives 2c 01, then six zero bytes.
    for (int byte = 0; byte < 8; ++byte, size >>= 8) entry += static_cast<char>(size & 0xff);
    entry += value;
    entry += '\n';
  };
  field("MESSAGE", message);
  for (const auto& [name, value] : fields) field(name, value);
  field("PRIORITY", "6");
  field("SYSLOG_IDENTIFIER", "vexor-run");
  return entry;
}

}  // namespace vexor::headless
