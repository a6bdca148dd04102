// How a run reports what it does now and its reply so far, on the run's own thread.
#pragma once

#include "core/live_text.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace cli_providers {

// What receives a run's reports.
class ProgressReceiver {
 public:
  virtual ~ProgressReceiver() = default;
  // The stage and the whole reply so far ("" when there is none to show yet). Its first
  // `kept` bytes are those of the last report whose reply was not empty: all of them when
  // the run appended, none when it replaced the reply. A receiver that keeps the reply
  // takes only the rest, so a reply streamed line by line costs its own length, not its
  // length once for every line.
  virtual void report(std::string_view stage, const std::string& partial_reply, size_t kept) = 0;
  // The reports between hold() and release() may wait for release(), which passes on the
  // last state: a run hands over each read's lines at once, so the job the page polls is
  // not locked for every line.
  virtual void hold() {}
  virtual void release() {}
  // A receiver that shows the reply in a live text of its own may have a run build its
  // reply right there, so that it is held once; such a run reports an empty partial reply.
  virtual state::LiveText* reply_text() { return nullptr; }
};

class ProgressCallback {
 public:
  using Report = std::function<void(const std::string& stage, const std::string& partial_reply)>;
  using ChangeReport = std::function<void(const std::string& stage, const std::string& partial_reply, size_t kept)>;

  ProgressCallback() = default;
  ProgressCallback(std::nullptr_t) {}
  explicit ProgressCallback(std::shared_ptr<ProgressReceiver> receiver) : receiver_(std::move(receiver)) {}
  // A receiver that takes the whole reply every time.
  template <typename F>
    requires(std::is_invocable_v<F&, const std::string&, const std::string&> &&
             !std::is_same_v<std::decay_t<F>, ProgressCallback>)
  ProgressCallback(F report) : receiver_(whole(Report(std::move(report)))) {}
  // A receiver that takes what changed.
  static ProgressCallback taking_changes(ChangeReport report);
  // `inner` (which may be empty) as it is, with `watch` told each stage first.
  static ProgressCallback watching(ProgressCallback inner, std::function<void(std::string_view stage)> watch);

  explicit operator bool() const { return receiver_ != nullptr; }
  // The reply may have changed anywhere.
  void operator()(std::string_view stage, const std::string& partial_reply) const { (*this)(stage, partial_reply, 0); }
  // Its first `kept` bytes are those of the last report whose reply was not empty.
  void operator()(std::string_view stage, const std::string& partial_reply, size_t kept) const {
    if (receiver_) receiver_->report(stage, partial_reply, std::min(kept, partial_reply.size()));
  }
  // Every hold() is followed by one release().
  void hold() const {
    if (receiver_) receiver_->hold();
  }
  void release() const {
    if (receiver_) receiver_->release();
  }
  state::LiveText* reply_text() const { return receiver_ ? receiver_->reply_text() : nullptr; }

 private:
  static std::shared_ptr<ProgressReceiver> whole(Report report);

  std::shared_ptr<ProgressReceiver> receiver_;
};

}  // namespace cli_providers
