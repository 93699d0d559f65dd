// The stop signal handler. It uses only what is safe in a handler: the flags of the destructive
// phase, the terminal's give-back (prepared bytes, write, tcsetattr), signal and raise.
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console/DestructivePhase.h"

namespace {
constexpr int kMaxSignal = 65;
void (*volatile beforeEnd)() = nullptr;
struct sigaction previous[kMaxSignal];
bool installed[kMaxSignal] = {};
// The wake pipe: read end, write end.
int wake[2] = {-1, -1};

void OnStopSignal(int sig) {
  const int savedErrno = errno;
  if (NoteStopSignal(sig)) {
    if (wake[1] >= 0) {
      const char b = 's';
      (void)!write(wake[1], &b, 1);  // a full pipe wakes as well
    }
    errno = savedErrno;
    return;
  }
  if (auto giveBack = beforeEnd) giveBack();
  // End the way the signal would have ended the program had it not been caught.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}
}  // namespace

StopSignals::StopSignals() {
  if (wake[0] < 0 && pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  const std::vector<int> list = StopSignalList();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // One signal at a time: a second one while the first is handled waits its turn.
  for (int sig : list) sigaddset(&sa.sa_mask, sig);
  // No SA_RESTART: a blocking call a signal meets returns, so that the program's wait notices it.
  sa.sa_flags = 0;
  for (int sig : list) {
    if (sig <= 0 || sig >= kMaxSignal) continue;
    sigaction(sig, nullptr, &previous[sig]);
    installed[sig] = previous[sig].sa_handler != SIG_IGN;
    if (installed[sig]) sigaction(sig, &sa, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

StopSignals::~StopSignals() {
  for (int sig = 1; sig < kMaxSignal; ++sig)
    if (installed[sig]) {
      sigaction(sig, &previous[sig], nullptr);
      installed[sig] = false;
    }
}

void StopSignals::SetBeforeEnd(void (*giveBack)()) {
  beforeEnd = giveBack;
}

int StopSignals::WakeFd() {
  return wake[0];
}

void StopSignals::DrainWake() {
  char buf[64];
  if (wake[0] >= 0)
    while (read(wake[0], buf, sizeof buf) > 0) {
    }
}
