/*
 * Adapts plain functions to the receiver interface that a run reports to. The factories at the end
 * wrap a function in a shared receiver: one kind passes the whole reply, one also passes how much
 * of it is unchanged, and one tells a watcher the stage before handing everything on to another
 * callback.
 */
#include "cli_providers/progress.hpp"

namespace cli_providers {
namespace {

// The stage as the receivers of texts take it; its room is kept from report to report.
const std::string& stage_text(std::string_view stage) {
  // The reference holds until the next call on the same thread, which overwrites the text, so a
  // function that keeps the stage must copy it.
  thread_local std::string text;
  text.assign(stage);
  return text;
}

class WholeReceiver : public ProgressReceiver {
 public:
  explicit WholeReceiver(ProgressCallback::Report report) : report_(std::move(report)) {}
  // The count of unchanged bytes is dropped here, as this kind of function gets the full reply
  // each time.
  void report(std::string_view stage, const std::string& partial, size_t) override {
    report_(stage_text(stage), partial);
  }

 private:
  ProgressCallback::Report report_;
};

class ChangeReceiver : public ProgressReceiver {
 public:
  explicit ChangeReceiver(ProgressCallback::ChangeReport report) : report_(std::move(report)) {}
  void report(std::string_view stage, const std::string& partial, size_t kept) override {
    report_(stage_text(stage), partial, kept);
  }

 private:
  ProgressCallback::ChangeReport report_;
};

// Everything reaches the inner receiver as it came: what changed, the batches, the live text.
class WatchingReceiver : public ProgressReceiver {
 public:
  WatchingReceiver(ProgressCallback inner, std::function<void(std::string_view)> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  void report(std::string_view stage, const std::string& partial, size_t kept) override {
    // Either part may be empty: the watcher is tested here, and the inner callback does its own
    // test.
    if (watch_) watch_(stage);
    inner_(stage, partial, kept);
  }
  void hold() override { inner_.hold(); }
  void release() override { inner_.release(); }
  state::LiveText* reply_text() override { return inner_.reply_text(); }

 private:
  ProgressCallback inner_;
  std::function<void(std::string_view)> watch_;
};

}  // namespace

std::shared_ptr<ProgressReceiver> ProgressCallback::whole(Report report) {
  return std::make_shared<WholeReceiver>(std::move(report));
}

ProgressCallback ProgressCallback::taking_changes(ChangeReport report) {
  return ProgressCallback(std::make_shared<ChangeReceiver>(std::move(report)));
}

// The result tests as true even when `inner` is empty, because it holds a receiver of its own.
ProgressCallback ProgressCallback::watching(ProgressCallback inner, std::function<void(std::string_view)> watch) {
  return ProgressCallback(std::make_shared<WatchingReceiver>(std::move(inner), std::move(watch)));
}

}  // namespace cli_providers
