// What the runners of many runs (the ensemble's members, the sites) share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pointsnow/errors.hpp"
#include "pointsnow/run.hpp"
#include "pointsnow/sinks.hpp"

namespace pointsnow::ensemble {

// Console lines nobody reads: runs whose console is not kept (members
// without --outputs, sites, assimilation members) print only a few lines.
class DiscardedConsole : public ConsoleSink {
 public:
  void line(std::string_view) override {}
};

// "the model stopped the run in step N (ending YYYY-MM-DD at hour H): why",
// the message of a run the model stopped.
std::string stopMessage(const Run& run, const RunStopped& stop);

// Runs `work` on `threads` threads (on this one when 1) and waits for them.
// A thread that cannot be started leaves the work to those that did, or to
// this one, so `work` must take its share from a common counter.
void onThreads(unsigned threads, const std::function<void()>& work);

}  // namespace pointsnow::ensemble
