// Windows has no journal: the runner prints every line.
#include "journal.h"

namespace vexor::headless {

std::unique_ptr<Journal> Journal::ifStandardOutputIsJournal() { return nullptr; }
std::unique_ptr<Journal> Journal::at(const std::string&) { return nullptr; }
Journal::~Journal() = default;
bool Journal::send(const std::string&, const std::vector<std::pair<std::string, std::string>>&) { return false; }

}  // namespace vexor::headless
