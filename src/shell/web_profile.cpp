/*
 * Places the page's storage under the data folder and, for the default data folder, fills it once
 * from the legacy place. Adoption has to run before anything creates profile.data, since an
 * existing one ends it. Filesystem errors come back as fallbacks or false.
 */
#include "shell/web_profile.hpp"

#include "core/paths.hpp"
#include "shell/identity.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

namespace fs = std::filesystem;

namespace {

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  // Resolves links in the part of the path that exists, so two spellings of one folder compare
  // equal in adopt_legacy_profile.
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

}  // namespace

WebProfile web_profile_for(const fs::path& data_dir) {
  fs::path base = absolute_or_same(data_dir) / "web_profile";
  return {base / "data", base / "cache"};
}

std::optional<fs::path> legacy_web_profile_dir() {
  // An empty or relative XDG_DATA_HOME counts as unset, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / state::kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / state::kAppIdentifier;
  return std::nullopt;
}

bool adopt_legacy_profile(const fs::path& data_dir, const fs::path& legacy, const WebProfile& profile) {
  std::error_code ec;
  if (absolute_or_same(data_dir) != absolute_or_same(state::default_data_dir())) return false;
  if (fs::exists(profile.data, ec) || ec) return false;
  if (!fs::is_directory(legacy, ec)) return false;
  // Copied beside the new place under a name of its own, then renamed: a copy cut short is
  // never taken for the profile.
  fs::path partial = profile.data.parent_path() / (".data.adopting-" + std::to_string(::getpid()));
  fs::remove_all(partial, ec);
  fs::create_directories(partial, ec);
  bool ok = !ec;
  for (auto it = fs::directory_iterator(legacy, ec); ok && !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "cache") continue;  // the old cache folder: nothing worth keeping
    fs::copy(it->path(), partial / it->path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // The loop's increment overwrites ec, so ok has to carry a failed copy out of the loop.
    if (ec) ok = false;
  }
  // Catches a legacy folder that could not be opened or read to its end.
  if (ec) ok = false;
  if (ok) {
    fs::rename(partial, profile.data, ec);
    ok = !ec;
  }
  if (!ok) fs::remove_all(partial, ec);
  return ok;
}

}  // namespace shell
