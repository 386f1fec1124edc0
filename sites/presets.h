// Built-in presets: category SQL scripts, binding rules, players, stations.
#pragma once

#include "text/gbk_text.h"

namespace vexor {

struct CategorySqlPreset { Text name; Text sql; };
struct BindingPreset { Text name; Text rules; };
struct ResourceStation { Text name; Text url; };

struct Presets {
  std::vector<CategorySqlPreset> categorySqlPresets;
  std::vector<BindingPreset> bindingPresets;
  std::vector<Text> playerPresets;  // raw "code|name|script" lines
  std::vector<ResourceStation> resourceStations;
};

// Builds the four tables from the built-in texts; a stations.txt or
// players.txt next to the settings file replaces the built-in table.
Presets loadPresets(const std::string& overrideDirectory = {});

Bytes decodeBase64(std::string_view text);

}  // namespace vexor
