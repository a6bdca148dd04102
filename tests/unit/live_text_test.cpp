// The live text a running job shows: one thread writes it while others copy it, and a
// job's streamed text shows it or a text of its own.
#include "core/live_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LiveText, AppendsAndReplacementsFromAKeptStart) {
  state::LiveText text;
  EXPECT_EQ(text.shown(), "");
  struct Step {
    enum { Append, Replace } kind;
    size_t kept;
    const char* piece;
    const char* want;
  } steps[] = {
      {Step::Append, 0, "Hello", "Hello"},
      {Step::Append, 0, ", world", "Hello, world"},
      {Step::Replace, 5, "!", "Hello!"},            // a shorter text after a common start
      {Step::Replace, 0, "Goodbye", "Goodbye"},     // replaced whole
      {Step::Replace, 7, " now", "Goodbye now"},    // kept all of it: appended
      {Step::Replace, 99, "?", "Goodbye now?"},     // kept past its end: all of it kept
      {Step::Replace, 0, "", ""},                   // emptied
  };
  for (const auto& s : steps) {
    if (s.kind == Step::Append)
      text.append(s.piece);
    else
      text.replace_after(s.kept, s.piece);
    EXPECT_EQ(text.shown(), s.want) << s.piece;
    EXPECT_EQ(text.view(), s.want);
    EXPECT_EQ(text.size(), std::string(s.want).size());
  }
  // Grown far past its first room, byte for byte: from a heap block into a mapping of its
  // own, remapped as it grows, then cut and grown again inside it.
  std::string want;
  for (int i = 0; want.size() < (size_t(5) << 20); ++i) {
    std::string piece = std::to_string(i) + (i % 7 ? " " : "\n");
    text.append(piece);
    want += piece;
  }
  EXPECT_EQ(text.shown(), want);
  const size_t kept = (size_t(3) << 20) + 5;
  const std::string tail(size_t(4) << 20, 'z');
  text.replace_after(kept, tail);
  want = want.substr(0, kept) + tail;
  EXPECT_EQ(text.size(), want.size());
  EXPECT_TRUE(text.view() == want);
  EXPECT_TRUE(state::large_copy(text.view()) == want);
}

TEST(LiveText, ReadersCopyWhatWasWrittenWhileItGrows) {
  state::LiveText text;
  std::string want;
  // Past the size where the text moves into a mapping of its own, and remapped twice more.
  for (int i = 0; i < 3000000; ++i) want += static_cast<char>('a' + i % 26);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, copies{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string seen = text.shown();
        if (want.compare(0, seen.size(), seen) != 0) ++bad;
        ++copies;
      }
    });
  while (copies.load() < 3) std::this_thread::yield();  // the readers are at work
  const int before = copies.load();
  for (size_t at = 0; at < want.size(); at += 101) text.append(std::string_view(want).substr(at, 101));
  while (copies.load() < before + 3) std::this_thread::yield();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0) << "a reader saw bytes that were never written there";
  EXPECT_EQ(text.shown(), want);
}

TEST(LiveText, IsShownThroughWhatItIsShownAs) {
  state::LiveText text([](std::string t) {
    for (size_t at; (at = t.find("secret")) != std::string::npos;) t.replace(at, 6, "******");
    return t;
  });
  text.append("the secret is ");
  text.append("secret");
  EXPECT_EQ(text.shown(), "the ****** is ******");
  EXPECT_EQ(text.view(), "the secret is secret") << "the writer keeps its own text";
}

TEST(StreamText, ShowsItsOwnTextOrTheLiveTextAndCopiesAreSnapshots) {
  state::StreamText stream;
  EXPECT_TRUE(stream.empty());
  stream = "own";
  EXPECT_EQ(stream.str(), "own");

  auto live = std::make_shared<state::LiveText>();
  live->append("live");
  stream.show(live);
  EXPECT_TRUE(stream.shows(live.get()));
  EXPECT_EQ(stream.str(), "live");
  state::StreamText copy = stream;
  live->append(" and growing");
  EXPECT_EQ(stream.str(), "live and growing");
  EXPECT_EQ(copy.str(), "live") << "a copy keeps what was shown";
  EXPECT_FALSE(copy.shows(live.get()));

  stream.clear();
  EXPECT_TRUE(stream.empty());
  EXPECT_FALSE(stream.shows(live.get()));
  stream.show(live);
  stream = "own again";
  EXPECT_EQ(stream, "own again");
}

}  // namespace
