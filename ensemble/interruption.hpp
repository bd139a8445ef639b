// SIGINT and SIGTERM while an ensemble runs: the first stops handing out
// members (those running finish and the summary is written); a second ends
// the process at once. The handler only sets two lock-free atomics.
#pragma once

#include <atomic>

namespace pointsnow::ensemble {

class Interruption {
 public:
  // Installs the handlers for SIGINT and SIGTERM; each restores the default
  // action of its own signal as it runs, so the same signal again ends the
  // process.
  Interruption();
  // Restores the default actions.
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Set by the handler: no further member starts.
  const std::atomic<bool>& stopFlag() const;
  // The signal received, 0 before one.
  int signal() const;

  // After the first signal, the default action for the other one too, so
  // that any second signal ends the process. Called by the thread that
  // watches the run, soon after the signal.
  void afterSignal();

 private:
  bool defaultsRestored_ = false;
};

// "SIGINT", "SIGTERM"
const char* signalName(int signal);

}  // namespace pointsnow::ensemble
