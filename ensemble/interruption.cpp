#include "ensemble/interruption.hpp"

#include <signal.h>

namespace pointsnow::ensemble {

namespace {

// The program's one piece of process-wide state: what a signal handler can
// reach. Both are lock-free, so that setting them is safe in a handler.
std::atomic<bool> stopRequested{false};
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Keeps the first signal (the exit status reports it) and asks the workers to stop.
extern "C" void onSignal(int signal) {
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signal);
  stopRequested.store(true);
}

void setAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

Interruption::Interruption() {
  // SA_RESETHAND: the handler runs once, then the signal has its default
  // action again. SA_RESTART: system calls of the threads it lands in go on.
  for (const int signal : {SIGINT, SIGTERM}) setAction(signal, onSignal, SA_RESETHAND | SA_RESTART);
}

Interruption::~Interruption() {
  for (const int signal : {SIGINT, SIGTERM}) setAction(signal, SIG_DFL, 0);
}

const std::atomic<bool>& Interruption::stopFlag() const { return stopRequested; }

int Interruption::signal() const { return receivedSignal.load(); }

void Interruption::afterSignal() {
  if (defaultsRestored_ || !stopRequested.load()) return;
  for (const int signal : {SIGINT, SIGTERM}) setAction(signal, SIG_DFL, 0);
  defaultsRestored_ = true;
}

const char* signalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "a signal";
}

}  // namespace pointsnow::ensemble
