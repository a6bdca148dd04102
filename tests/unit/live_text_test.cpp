// The live text a running job shows: one thread writes it while others copy it, and a
// job's streamed text shows it or a text of its own.
#include "core/live_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
}

// Whether `part` is a stretch of the bytes of `whole` itself, not a copy of them.
bool shares(std::string_view part, std::string_view whole) {
  return std::less_equal<const char*>()(whole.data(), part.data()) &&
         std::less_equal<const char*>()(part.data() + part.size(), whole.data() + whole.size());
}

TEST(LiveText, AFrozenPartStaysAsItWasWhateverIsWrittenNextAndOutlivesTheText) {
  constexpr size_t kAppend = std::string::npos;
  struct Write {
    const char* name;
    size_t kept;  // kAppend: appended
    std::string piece;
  } writes[] = {
      {"appended", kAppend, " and more"},
      {"replaced after a kept start", 3, "xyz"},
      {"replaced whole", 0, "new"},
      {"grown far past its room", kAppend, std::string(size_t(6) << 20, 'g')},
  };
  // A heap block and a mapping of its own.
  for (size_t size : {size_t(100), size_t(3) << 20}) {
    std::string reply;
    for (int i = 0; reply.size() < size; ++i) reply += std::to_string(i) + (i % 9 ? " " : "\n");
    for (const auto& w : writes) {
      auto text = std::make_unique<state::LiveText>();
      text->append("  ");
      text->append(reply);
      text->append("\n");
      state::SharedText frozen = text->freeze(text->view().substr(2, reply.size()));
      EXPECT_TRUE(shares(frozen.view(), text->view())) << w.name << ": the reply is the live text's bytes";
      std::string live = "  " + reply + "\n";
      live = w.kept == kAppend ? live + w.piece : live.substr(0, w.kept) + w.piece;
      if (w.kept == kAppend)
        text->append(w.piece);
      else
        text->replace_after(w.kept, w.piece);
      EXPECT_TRUE(text->shown() == live) << w.name << ", " << size;
      EXPECT_TRUE(frozen == reply) << w.name << ", " << size;
      state::SharedText part = frozen.part(frozen.view().substr(1, 5));
      text.reset();
      EXPECT_TRUE(frozen == reply) << w.name << ", " << size << ": kept once the live text is gone";
      EXPECT_EQ(part, reply.substr(1, 5));
    }
  }
  state::LiveText text;
  text.append("here");
  EXPECT_EQ(text.freeze("elsewhere"), "elsewhere") << "a text from elsewhere is copied";
  EXPECT_TRUE(text.freeze("").empty());
  text.append(" still");
  EXPECT_EQ(text.shown(), "here still");
}

TEST(LiveText, ReadersCopyWhatWasWrittenWhileItGrowsAndWhatWasFrozen) {
  std::string want;
  // Past the size where the text moves into a mapping of its own, and remapped twice more.
  for (int i = 0; i < 3000000; ++i) want += static_cast<char>('a' + i % 26);
  // Without a freeze, and frozen part way: the writer goes on past it (its text then moves
  // to room of its own) while readers copy the live text and the frozen part.
  for (size_t freeze_at : {std::string::npos, size_t(500000)}) {
    state::LiveText text;
    std::mutex handed;
    state::SharedText frozen;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, copies{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
      readers.emplace_back([&] {
        while (!done.load()) {
          std::string seen = text.shown();
          if (want.compare(0, seen.size(), seen) != 0) ++bad;
          state::SharedText part;
          {
            std::lock_guard<std::mutex> g(handed);
            part = frozen;
          }
          if (!part.empty() && part.view() != std::string_view(want).substr(0, freeze_at)) ++bad;
          ++copies;
        }
      });
    while (copies.load() < 3) std::this_thread::yield();  // the readers are at work
    const int before = copies.load();
    for (size_t at = 0; at < want.size(); at += 101) {
      std::string_view piece = std::string_view(want).substr(at, 101);
      if (at <= freeze_at && freeze_at < at + piece.size()) {
        text.append(piece.substr(0, freeze_at - at));
        std::lock_guard<std::mutex> g(handed);
        frozen = text.freeze(text.view());
        piece.remove_prefix(freeze_at - at);
      }
      text.append(piece);
    }
    while (copies.load() < before + 3) std::this_thread::yield();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0) << "a reader saw bytes that were never written there";
    EXPECT_EQ(text.shown(), want);
    if (freeze_at != std::string::npos) EXPECT_EQ(frozen, want.substr(0, freeze_at));
  }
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
