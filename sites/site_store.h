// The site list and its settings file (rROPvn28M.ini, [CONFIG] sites=..., GBK).
// Shared by the desktop program and the headless runner; knows no widget.
#pragma once

#include <functional>
#include <mutex>

#include "sites/site_record.h"

namespace vexor {

inline constexpr const char* settingsFileName = "rROPvn28M.ini";

inline constexpr const char* portableMarkerName = "portable";

// Settings path: --settings option, then VEXOR_SETTINGS, then
// settingsPathFor(programDirectory, the user's config directory).
std::string resolveSettingsPath(const std::string& commandLineOption,
                                const std::string& programDirectory);

// Next to the program only in a portable layout (a settings file already
// there, or a "portable" marker file); otherwise in the user's config
// directory, as for any installed program. With no config directory either,
// next to the program, where a save will say why it fails.
std::string settingsPathFor(const std::string& programDirectory,
                            const std::string& userConfigDirectory);

class SiteStore {
 public:
  explicit SiteStore(std::string settingsPath);

  // Reads the file; a missing file or key gives an empty text and leaves the
  // table as it is. Calls the reload listener.
  void loadSites();
  // Writes the table atomically (temp file + rename), then reloads. On failure
  // the table stays in memory, lastError() says why (GBK: which file and the
  // OS reason), the listener is shown the table kept in memory and false is
  // returned. Saves are serialised; a kill at any moment leaves the old or
  // the new file, never a mixture.
  bool saveSites();

  // Copies under the store's lock; index is 1-based. nullopt when absent.
  std::optional<SiteRecord> site(int index) const;
  SiteTable table() const;
  // The entries the list shows, as the last load or save showed them: an
  // entry from an empty piece has no row and is no site of the operator's.
  // What both programs count as the sites (the digest's, for one).
  SiteTable listedSites() const;
  void setTable(SiteTable table);
  int size() const;

  // Called after every load with the table and which entries have a row
  // (entries from empty pieces have none; a load that finds no list shows no
  // rows and keeps the table). Called without the store's lock held, so it
  // may call back into the store.
  using ReloadListener = std::function<void(const SiteTable&, const std::vector<bool>& hasRow)>;
  void setReloadListener(ReloadListener listener);

  const std::string& path() const { return path_; }
  const Text& lastError() const { return lastError_; }

  // The stored text form of a table and its inverse (passwords protected).
  static Text formatTable(const SiteTable& table);
  static SiteTable parseTable(std::string_view stored, std::vector<bool>* hasRow = nullptr);

 private:
  std::string path_;
  void notify(const SiteTable& table, const std::vector<bool>& hasRow);

  mutable std::mutex mutex_;  // guards table_, shown_ and listener_
  std::mutex saveMutex_;      // one save at a time: they share a temporary file
  SiteTable table_;
  std::vector<bool> shown_;  // hasRow as the listener was last told
  ReloadListener listener_;
  Text lastError_;
};

}  // namespace vexor
