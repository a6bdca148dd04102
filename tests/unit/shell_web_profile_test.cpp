#include "shell/web_profile.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testing_support;

namespace {

// A legacy profile as WebKit left it: site data beside a cache folder.
fs::path make_legacy(const fs::path& root) {
  fs::path legacy = root / "xdg" / "com.tavrin.desktop";
  write_file(legacy / "localstorage" / "tavrin_localhost_0.localstorage", "tabs and mode");
  write_file(legacy / "databases" / "indexeddb" / "v1" / "db.sqlite3", "cached engine");
  write_file(legacy / "cache" / "WebKitCache" / "blob", "disposable");
  return legacy;
}

}  // namespace

TEST(WebProfileFor, LivesInTheDataFolderMadeAbsolute) {
  TempDir dir;
  auto old = fs::current_path();
  fs::current_path(dir.path());
  shell::WebProfile relative = shell::web_profile_for("rel/data");
  fs::current_path(old);
  const fs::path base = fs::canonical(dir.path()) / "rel" / "data" / "web_profile";
  EXPECT_EQ(relative.data, base / "data");
  EXPECT_EQ(relative.cache, base / "cache");
  // Two data folders never share one.
  EXPECT_NE(shell::web_profile_for(dir / "a").data, shell::web_profile_for(dir / "b").data);
}

TEST(AdoptLegacyProfile, OnlyTheDefaultDataFolderTakesItOverOnceAndTheOldPlaceStays) {
  TempDir dir;
  fs::path legacy = make_legacy(dir.path());
  fs::path default_data = dir / "default-data";
  ScopedEnv env({{"TAVRIN_DATA_DIR", default_data.string()}});

  // Another data folder starts clean.
  shell::WebProfile other = shell::web_profile_for(dir / "other-data");
  EXPECT_FALSE(shell::adopt_legacy_profile(dir / "other-data", legacy, other));
  EXPECT_FALSE(fs::exists(other.data));

  shell::WebProfile mine = shell::web_profile_for(default_data);
  ASSERT_TRUE(shell::adopt_legacy_profile(default_data, legacy, mine));
  EXPECT_EQ(read_file(mine.data / "localstorage" / "tavrin_localhost_0.localstorage"), "tabs and mode");
  EXPECT_EQ(read_file(mine.data / "databases" / "indexeddb" / "v1" / "db.sqlite3"), "cached engine");
  EXPECT_FALSE(fs::exists(mine.data / "cache"));
  EXPECT_EQ(read_file(legacy / "localstorage" / "tavrin_localhost_0.localstorage"), "tabs and mode");
  // No leftover of the copy beside it.
  for (const auto& e : fs::directory_iterator(mine.data.parent_path()))
    EXPECT_EQ(e.path().filename(), "data") << e.path();

  // Once only: what the page stores afterwards is never replaced by the old place's.
  write_file(mine.data / "localstorage" / "tavrin_localhost_0.localstorage", "newer");
  EXPECT_FALSE(shell::adopt_legacy_profile(default_data, legacy, mine));
  EXPECT_EQ(read_file(mine.data / "localstorage" / "tavrin_localhost_0.localstorage"), "newer");
}

TEST(AdoptLegacyProfile, ACopyThatFailsLeavesNoHalfProfile) {
  TempDir dir;
  fs::path legacy = make_legacy(dir.path());
  // A file the copy cannot take (a named pipe: neither file, folder nor link), among others.
  ASSERT_EQ(::mkfifo((legacy / "databases" / "pipe").c_str(), 0600), 0);
  fs::path default_data = dir / "default-data";
  ScopedEnv env({{"TAVRIN_DATA_DIR", default_data.string()}});
  shell::WebProfile mine = shell::web_profile_for(default_data);
  EXPECT_FALSE(shell::adopt_legacy_profile(default_data, legacy, mine));
  EXPECT_FALSE(fs::exists(mine.data));
  EXPECT_TRUE(!fs::exists(mine.data.parent_path()) || fs::is_empty(mine.data.parent_path()));
}
