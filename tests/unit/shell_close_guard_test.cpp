/*
 * Plays scripted event sequences against the close guard, with no window, page or clock, and
 * checks the step it gives back for each event. In the table test, feed() turns each event into
 * one call on a guard that keeps its state for the whole case, so the order of events is part of
 * what is tested. The other tests cover the data around that decision: how a report of unsaved
 * texts replaces the last one, how it is read from JSON and written back, and how the shell's own
 * question and its save failures are worded.
 */
#include "shell/close_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::CloseGuard;
using shell::CloseStep;
using state::Json;

// The fields are the PDF, the source path, the text and the base hash, in that order.
const std::vector<shell::UnsavedText> kOneText = {{"/p/main.pdf", "main.tex", "edited", "h1"}};

// What happens to one close request, event by event. `unsaved`: the page had reported a text.
struct Event {
  // The later fields have defaults, so a case writes only what its event needs; naming a ticket
  // means spelling out the flag before it, as in {E::Silent, false, 1}.
  enum Kind { Request, Ack, Silent, PageAnswer, PageCannotAsk, NativeAnswer, Gone } kind;
  bool flag = false;  // Ack: taken; PageAnswer / NativeAnswer: close
  int ticket = 0;     // Ack / Silent: which request (0: the latest)
};

CloseStep feed(CloseGuard& g, const Event& e) {
  // The guard's ticket is read before the event is applied, so 0 means the latest request at that
  // moment. A fixed number stays with an older request: after two requests, 1 still names the
  // first, which is how a stale silence is played.
  unsigned ticket = e.ticket ? static_cast<unsigned>(e.ticket) : g.ticket();
  switch (e.kind) {
    case Event::Request: return g.request();
    case Event::Ack: return g.page_acknowledged(ticket, e.flag);
    // Silence is an event like the others, so a hung page is tested without waiting for a timeout.
    case Event::Silent: return g.page_silent(ticket);
    case Event::PageAnswer: return g.page_answered(e.flag);
    case Event::PageCannotAsk: return g.page_cannot_ask();
    case Event::NativeAnswer: return g.native_answered(e.flag);
    case Event::Gone: return g.page_gone();
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that checks
  // enum switches can point out a kind added later.
  return CloseStep::Wait;
}

// Steps are compared as words, so that a failed case prints two readable lists.
std::string name(CloseStep s) {
  switch (s) {
    case CloseStep::Close: return "Close";
    case CloseStep::AskPage: return "AskPage";
    case CloseStep::Wait: return "Wait";
    case CloseStep::Keep: return "Keep";
    case CloseStep::AskNatively: return "AskNatively";
  }
  // A step added to the enum needs its own name above: two different steps without one would both
  // become "?" and compare as equal.
  return "?";
}

TEST(CloseGuard, ThePageDecidesWhileItCanAndTheShellAsksWhenItCannot) {
  using E = Event;
  using S = CloseStep;
  // The nth wanted step answers the nth event. With unsaved text, Request gives AskPage, Silent
  // then gives AskNatively, and NativeAnswer with true gives Close.
  struct Case {
    const char* what;
    bool unsaved;
    std::vector<Event> events;
    std::vector<CloseStep> want;
  } cases[] = {
      {"the page asks and closes", true,
       {{E::Request}, {E::Ack, true}, {E::PageAnswer, true}}, {S::AskPage, S::Wait, S::Close}},
      {"the page asks and the author cancels; a later close asks again", true,
       {{E::Request}, {E::Ack, true}, {E::PageAnswer, false}, {E::Request}}, {S::AskPage, S::Wait, S::Keep, S::AskPage}},
      {"no listener and nothing unsaved: closes at once", false, {{E::Request}, {E::Ack, false}}, {S::AskPage, S::Close}},
      {"no listener with unsaved text: the shell asks", true,
       {{E::Request}, {E::Ack, false}}, {S::AskPage, S::AskNatively}},
      {"a hung page with nothing unsaved reported: closes", false, {{E::Request}, {E::Silent}}, {S::AskPage, S::Close}},
      {"a hung page with unsaved text: the shell asks, Discard closes", true,
       {{E::Request}, {E::Silent}, {E::NativeAnswer, true}}, {S::AskPage, S::AskNatively, S::Close}},
      {"the shell's question cancelled keeps the window", true,
       {{E::Request}, {E::Silent}, {E::NativeAnswer, false}}, {S::AskPage, S::AskNatively, S::Keep}},
      {"a late acknowledgement after the shell asked changes nothing", true,
       {{E::Request}, {E::Silent}, {E::Ack, true}}, {S::AskPage, S::AskNatively, S::Wait}},
      {"requests while waiting or while the shell asks are not doubled", true,
       {{E::Request}, {E::Request}, {E::Silent}, {E::Request}}, {S::AskPage, S::Wait, S::AskNatively, S::Wait}},
      // The page's question is open and the author closes again: the page is pinged; one
      // that hung meanwhile no longer acknowledges, and the shell asks.
      {"asked again while the page's question is open, the page hangs", true,
       {{E::Request}, {E::Ack, true}, {E::Request}, {E::Silent}}, {S::AskPage, S::Wait, S::AskPage, S::AskNatively}},
      {"the first request's silence is stale once a second was acknowledged", true,
       {{E::Request}, {E::Ack, true}, {E::Request}, {E::Ack, true}, {E::Silent, false, 1}},
       {S::AskPage, S::Wait, S::AskPage, S::Wait, S::Wait}},
      {"the page crashes with its question open: the shell asks about the texts", true,
       {{E::Request}, {E::Ack, true}, {E::Gone}}, {S::AskPage, S::Wait, S::AskNatively}},
      {"the page crashes while asked, nothing unsaved: closes", false,
       {{E::Request}, {E::Gone}}, {S::AskPage, S::Close}},
      // A page whose own question failed leaves it to the shell, so it never keeps the window.
      {"the page cannot ask, with unsaved text", true,
       {{E::Request}, {E::Ack, true}, {E::PageCannotAsk}}, {S::AskPage, S::Wait, S::AskNatively}},
      {"the page cannot ask, nothing unsaved", false, {{E::Request}, {E::Ack, true}, {E::PageCannotAsk}},
       {S::AskPage, S::Wait, S::Close}},
      {"a crash with no close under way changes nothing", true, {{E::Gone}, {E::Request}}, {S::Wait, S::AskPage}},
      // The window is closed once: what comes after (a late or doubled answer, another
      // request) finds it going and changes nothing.
      {"the shell's Discard, then the hung page's late answer", true,
       {{E::Request}, {E::Silent}, {E::NativeAnswer, true}, {E::PageAnswer, true}},
       {S::AskPage, S::AskNatively, S::Close, S::Wait}},
      {"the page answers twice", true,
       {{E::Request}, {E::Ack, true}, {E::PageAnswer, true}, {E::PageAnswer, true}},
       {S::AskPage, S::Wait, S::Close, S::Wait}},
      {"closing: a new request is not put", false, {{E::Request}, {E::Ack, false}, {E::Request}},
       {S::AskPage, S::Close, S::Wait}},
      {"an answer with no request under way", true, {{E::PageAnswer, true}, {E::NativeAnswer, true}},
       {S::Wait, S::Wait}},
      {"a cancelled question answered again", true,
       {{E::Request}, {E::Ack, true}, {E::PageAnswer, false}, {E::PageAnswer, true}},
       {S::AskPage, S::Wait, S::Keep, S::Wait}},
      {"the page settles while the shell asks: the shell's answer comes too late", true,
       {{E::Request}, {E::Silent}, {E::PageAnswer, false}, {E::NativeAnswer, true}},
       {S::AskPage, S::AskNatively, S::Keep, S::Wait}},
  };
  for (const auto& c : cases) {
    // A new guard for each case: a request left open or a window already closing would change the
    // next case's answers, and the ticket numbers would run on.
    CloseGuard g;
    // The report comes before the first event, since the same silence or failed acknowledgement
    // leads to Close without a text and to AskNatively with one.
    if (c.unsaved) g.report_unsaved(kOneText, false);
    std::vector<std::string> got, want;
    for (const auto& e : c.events) got.push_back(name(feed(g, e)));
    for (auto s : c.want) want.push_back(name(s));
    // The whole lists are compared, so a case whose events and wanted steps differ in number fails
    // too.
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(CloseGuard, AReportReplacesTheLastAndAnEmptyOneClears) {
  CloseGuard g;
  g.report_unsaved(kOneText, true);
  EXPECT_TRUE(g.chinese());
  g.report_unsaved({}, false);
  EXPECT_TRUE(g.unsaved().empty());
  g.request();
  // Had the first report's text been kept, this silence would give AskNatively, as it does for the
  // hung page with unsaved text.
  EXPECT_EQ(g.page_silent(g.ticket()), CloseStep::Close);
}

// Two of the six entries are kept. The others fall out one by one for an empty PDF path, a missing
// text, a path that is a number and an entry that is no object, without spoiling the rest of the
// report.
TEST(UnsavedTexts, ReadFromThePagesReportSkippingWhatCannotBeSaved) {
  Json report = Json::parse(R"({"lang": "zh", "files": [
    {"pdf": "/p/main.pdf", "relPath": "main.tex", "text": "a", "baseHash": "h"},
    {"pdf": "/p/main.pdf", "relPath": "intro.tex", "text": ""},
    {"pdf": "", "relPath": "x.tex", "text": "a"},
    {"pdf": "/p/main.pdf", "relPath": "y.tex"},
    {"pdf": "/p/main.pdf", "relPath": 3, "text": "a"},
    "junk"]})");
  auto texts = shell::unsaved_texts_from_json(report);
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].base_hash, "h");
  EXPECT_EQ(texts[1].rel_path, "intro.tex");
  EXPECT_EQ(texts[1].text, "");  // an emptied file is unsaved text too
  // A missing hash does not drop the entry; it is read as an empty string.
  EXPECT_EQ(texts[1].base_hash, "");
  // What a reloaded page gets back reads the same way.
  Json back{{"files", shell::unsaved_texts_to_json(texts)}};
  // The emptied file must survive the way out and back as well, so the count is two again.
  auto again = shell::unsaved_texts_from_json(back);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].text, "a");
  EXPECT_EQ(again[0].pdf, "/p/main.pdf");
  // A "files" value that is no array, and a report that is no object, both give an empty list
  // rather than an exception.
  EXPECT_TRUE(shell::unsaved_texts_from_json(Json::parse(R"({"files": {}})")).empty());
  EXPECT_TRUE(shell::unsaved_texts_from_json(Json::array()).empty());
}

// Both PDFs have a main.tex, so three texts give two names, in the order they first appear.
TEST(NativeCloseTexts, NameEachFileOnceInThePagesLanguage) {
  std::vector<shell::UnsavedText> texts = {
      {"/a/a.pdf", "main.tex", "x", ""}, {"/b/b.pdf", "main.tex", "y", ""}, {"/a/a.pdf", "data.tex", "z", ""}};
  auto en = shell::native_close_texts(texts, false);
  // Only this part of the message is fixed; the wording around it may change without failing the
  // test.
  EXPECT_NE(en.message.find("main.tex, data.tex has unsaved changes"), std::string::npos) << en.message;
  EXPECT_EQ(en.save, "_Save");
  EXPECT_EQ(en.discard, "_Discard");
  EXPECT_EQ(en.cancel, "_Cancel");
  auto zh = shell::native_close_texts(texts, true);
  EXPECT_NE(zh.message.find("main.tex、data.tex 有未保存的更改"), std::string::npos) << zh.message;
  EXPECT_EQ(zh.save, "保存(_S)");
  // Each failure is a name and its reason. They keep their order, one to a line, with no line
  // break after the last.
  EXPECT_EQ(shell::native_save_failure_text({{"main.tex", "the file changed on disk"}, {"b.tex", "x"}}, false),
            "Could not save main.tex: the file changed on disk\nCould not save b.tex: x");
}

}  // namespace
