// Where the web view keeps the page's storage (local storage, IndexedDB, caches): in the
// data folder, so that two data folders never share the page's tabs, mode or settings.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

struct WebProfile {
  std::filesystem::path data;   // local storage, IndexedDB and the rest of the site data
  std::filesystem::path cache;  // what may be thrown away
};

// `data_dir`/web_profile, made absolute (a relative data folder is taken from the current folder).
WebProfile web_profile_for(const std::filesystem::path& data_dir);

// Where every data folder's page kept its storage before: $XDG_DATA_HOME/com.tavrin.desktop,
// else ~/.local/share/com.tavrin.desktop; nothing when neither can be found.
std::optional<std::filesystem::path> legacy_web_profile_dir();

// The default data folder takes over what its page kept in the legacy place, once: when
// `data_dir` is the default data folder, `legacy` exists and `profile.data` does not yet,
// the legacy folder (without its cache) is copied to `profile.data`. The legacy folder is
// left as it was. A copy that fails leaves no half profile behind and is tried at the next
// start. True when a copy was made.
bool adopt_legacy_profile(const std::filesystem::path& data_dir, const std::filesystem::path& legacy,
                          const WebProfile& profile);

}  // namespace shell
