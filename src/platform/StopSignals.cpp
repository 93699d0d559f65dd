// The stop signal handler. It uses only what is safe in a handler: two flags, the terminal's
// give-back (prepared bytes, write, tcsetattr), signal and raise.
#include "platform/StopSignals.h"

#include <signal.h>

#include <iterator>

#include "console/DestructivePhase.h"

namespace {
constexpr int kStopSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

void (*volatile beforeEnd)() = nullptr;
struct sigaction previous[std::size(kStopSignals)];
bool installed[std::size(kStopSignals)] = {};

void OnStopSignal(int sig) {
  if (NoteStopSignal(sig)) return;
  if (auto giveBack = beforeEnd) giveBack();
  // End the way the signal would have ended the program had it not been caught.
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

StopSignals::StopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &previous[i]);
    installed[i] = previous[i].sa_handler != SIG_IGN;
    if (!installed[i]) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // One stop signal at a time: a second one while the first is handled waits its turn.
    for (int other : kStopSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    sigaction(kStopSignals[i], &sa, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    if (installed[i]) sigaction(kStopSignals[i], &previous[i], nullptr);
}

void StopSignals::SetBeforeEnd(void (*giveBack)()) {
  beforeEnd = giveBack;
}
