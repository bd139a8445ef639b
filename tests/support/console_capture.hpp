// Holds what the model writes on its console (the solvers' reports, the
// carried-temperature messages): a console sink that keeps the lines as the
// program would print them, each with its line end.
#pragma once

#include <string>
#include <string_view>

#include "model/common/console.hpp"
#include "model/common/records.hpp"

namespace pointsnow::testing {

class ConsoleCapture : public ConsoleSink {
 public:
  ConsoleCapture() = default;
  // Receives the notices of `context` (anything with a StepNotices member
  // `notices`: an evaluation context, rate inputs, a step's input) for its lifetime.
  template <typename Context>
  explicit ConsoleCapture(Context& context) : notices_(&context.notices) {
    notices_->console = this;
  }
  ~ConsoleCapture() override {
    if (notices_ != nullptr) notices_->console = nullptr;
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  void line(std::string_view text) override { text_.append(text).push_back('\n'); }
  std::string text() const { return text_; }

 private:
  StepNotices* notices_ = nullptr;
  std::string text_;
};

}  // namespace pointsnow::testing
