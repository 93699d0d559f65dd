// The destructive phase's state: flags the signal handler may touch, and the notes the program
// writes about a signal that came.
#include "console/DestructivePhase.h"

#include <csignal>

#include "console/Console.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"

namespace {
// Where in the phase a signal came: during the write, or during the check of what was written.
constexpr sig_atomic_t kWriting = 0;
constexpr sig_atomic_t kChecking = 1;

// Written by the program and read by the handler (active), and the other way round (noted,
// pending). The program clears active before it reads noted and pending, so a signal is either
// noted in time, kept for the next check point, or ends the program at once; it is never lost.
volatile sig_atomic_t active = 0;
volatile sig_atomic_t stage = kWriting;
volatile sig_atomic_t noted = 0;  // held in the phase
volatile sig_atomic_t notedStage = kWriting;
volatile sig_atomic_t pending = 0;  // came outside the phase; stays set once it came
// The program's own: the pending signal has been honoured (the program is ending), and how many
// pieces of card work hold signals now.
bool honoured = false;
int holdDepth = 0;
bool told = false;
const char* untilText = kUntilImage;

std::string NoticeText(int sig) {
  return StopSignalName(sig) + " received - stopping once " + untilText;
}

[[noreturn]] void EndByStopSignal(int sig, bool held) {
  LogSelect("");
  ProgramEnd end(128 + sig, {});
  end.stopSignal = sig;
  end.stopHeld = held;
  throw end;
}
}  // namespace

bool DestructivePhaseActive() {
  return active != 0;
}

bool NoteStopSignal(int sig) {
  if (active) {
    if (!noted) {
      noted = sig;
      notedStage = stage;
    }
    return true;
  }
  if (pending) return false;
  pending = sig;
  return true;
}

std::vector<int> StopSignalList() {
  std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR};
#ifdef SIGSTKFLT
  list.push_back(SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) list.push_back(sig);
  return list;
}

std::string StopSignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "Hang-up (SIGHUP)";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    case SIGALRM:
      return "SIGALRM";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGPOLL:
      return "SIGPOLL";
    case SIGPWR:
      return "SIGPWR";
#ifdef SIGSTKFLT
    case SIGSTKFLT:
      return "SIGSTKFLT";
#endif
    default:
      break;
  }
  if (sig >= SIGRTMIN && sig <= SIGRTMAX)
    return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "Signal " + std::to_string(sig);
}

void BeginDestructivePhase(const char* until) {
  if (active) return;
  untilText = until;
  told = false;
  stage = kWriting;
  active = 1;
  // A signal that came since the last check point is held like one that comes now: the write is
  // about to begin, and nothing of it may be cut short.
  if (pending && !honoured && !noted) {
    notedStage = kWriting;
    noted = pending;
    honoured = true;
  }
}

void DestructivePhaseChecking() {
  if (!active) return;
  untilText = kUntilChecked;
  stage = kChecking;
}

void NoticeStopSignal() {
  const int sig = noted;
  if (!sig) {
    HonourStopSignal();
    return;
  }
  if (told) return;
  told = true;
  const std::string text = NoticeText(sig);
  LogLine("> " + text);
  // On row 24, where messages stand, and the cursor and colours put back so that the write's
  // own output goes on where it was. A terminal that went away shows nothing; that is all.
  Console& con = Con();
  const int row = con.CsrLin(), col = con.Pos();
  int fg = 7, bg = 0;
  con.Color(15, 12, &fg, &bg);
  con.Locate(24, 2);
  std::string line = " " + text + " ";
  line.resize(78, ' ');
  con.Print(line);
  con.Color(fg, bg);
  con.Locate(row, col);
}

void EndDestructivePhase() {
  if (!active) return;
  active = 0;
  const int sig = noted;
  noted = 0;
  if (!sig) {
    HonourStopSignal();  // one that came as the phase ended
    return;
  }
  honoured = true;
  if (!told) {
    told = true;
    LogLine("> " + NoticeText(sig));
  }
  LogLine("> Program ended by " + StopSignalName(sig) +
          (notedStage == kChecking ? ", received during the check of the flash written"
                                   : ", received during the flash write"));
  EndByStopSignal(sig, true);
}

void EndAtMessageIfStopHeld(const std::string& message) {
  if (!active || !noted) return;
  const int sig = noted;
  active = 0;
  noted = 0;
  honoured = true;
  if (!told) {
    told = true;
    LogLine("> " + NoticeText(sig));
  }
  std::string plain = message;
  const size_t first = plain.find_first_not_of(' ');
  plain = first == std::string::npos ? std::string() : plain.substr(first);
  LogLine("> Program ended by " + StopSignalName(sig) + " at the message \"" + plain + "\"" +
          (notedStage == kChecking ? ", received during the check of the flash written"
                                   : ", received during the flash write"));
  LogSelect("");
  // Not held to its end: the write was cut short at the message, and the result line says so.
  ProgramEnd end(128 + sig, message);
  end.stopSignal = sig;
  throw end;
}

void HonourStopSignal() {
  if (active || holdDepth > 0 || honoured || !pending) return;
  honoured = true;
  const int sig = pending;
  LogLine("> Program ended by " + StopSignalName(sig));
  EndByStopSignal(sig, false);
}

bool StopSignalPending() {
  return pending && !honoured && !active && holdDepth == 0;
}

bool StopSignalHeld() {
  return active && noted;
}

HoldStopSignals::HoldStopSignals() {
  ++holdDepth;
}

HoldStopSignals::~HoldStopSignals() {
  --holdDepth;
}

int TakeLateStopSignal() {
  if (honoured || !pending) return 0;
  honoured = true;
  return pending;
}

void ResetDestructivePhase(bool keepPending) {
  active = 0;
  stage = kWriting;
  noted = 0;
  if (!keepPending || honoured) pending = 0;
  honoured = false;
  holdDepth = 0;
  told = false;
  untilText = kUntilImage;
}
