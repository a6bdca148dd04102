/*
 * Checks dialogs scripted from a file: each dialog, whatever its kind, takes the next line as its
 * answer and is recorded as a request. Without a line or a file, it cancels.
 */
#include "platform/dialogs.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  TempDir dir;
  // The first line ends in a carriage return, which must not become part of the path.
  auto file = write_file(dir / "answers.txt", "/tmp/a.pdf\r\ncancel\n\n/tmp/some folder\n");
  auto dialogs = platform::ScriptedDialogs::from_file(file);
  platform::DialogRequest open{"Open PDF", {{"PDF", {"pdf"}}}, std::nullopt, ""};
  EXPECT_EQ(dialogs->open_file(open), fs::path("/tmp/a.pdf"));
  EXPECT_EQ(dialogs->pick_folder({}), std::nullopt);
  EXPECT_EQ(dialogs->save_file({}), std::nullopt);  // an empty line cancels too
  EXPECT_EQ(dialogs->pick_folder({}), fs::path("/tmp/some folder"));
  EXPECT_EQ(dialogs->open_file({}), std::nullopt);  // answers used up
  auto requests = dialogs->requests();
  // Cancelled dialogs count too, including the one after the last line.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].title, "Open PDF");
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"pdf"});

  auto missing = platform::ScriptedDialogs::from_file(dir / "missing.txt");
  EXPECT_EQ(missing->open_file({}), std::nullopt);
  EXPECT_EQ(platform::no_dialogs()->pick_folder({}), std::nullopt);
}
