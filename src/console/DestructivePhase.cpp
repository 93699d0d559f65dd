// The destructive phase's state: two flags the signal handler may touch, and the notes the
// program writes about a deferred signal.
#include "console/DestructivePhase.h"

#include <csignal>

#include "console/Console.h"
#include "console/ProgramEnd.h"
#include "console/RunLog.h"

namespace {
// Written by the program and read by the handler (active), and the other way round (noted).
// The program clears active before it reads noted, so a signal is either noted in time or ends
// the program at once; it is never lost.
volatile sig_atomic_t active = 0;
volatile sig_atomic_t noted = 0;
bool told = false;
const char* untilText = kUntilImage;

std::string NoticeText(int sig) {
  return StopSignalName(sig) + " received - stopping once " + untilText;
}
}  // namespace

bool DestructivePhaseActive() {
  return active != 0;
}

bool NoteStopSignal(int sig) {
  if (!active) return false;
  if (!noted) noted = sig;
  return true;
}

std::string StopSignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "Hang-up (SIGHUP)";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "Signal " + std::to_string(sig);
  }
}

void BeginDestructivePhase(const char* until) {
  if (active) return;
  untilText = until;
  told = false;
  active = 1;
}

void NoticeStopSignal() {
  const int sig = noted;
  if (!sig || told) return;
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
  if (!sig) return;
  if (!told) {
    told = true;
    LogLine("> " + NoticeText(sig));
  }
  LogLine("> Program ended by " + StopSignalName(sig) + ", received during the flash write");
  LogSelect("");
  ProgramEnd end(128 + sig, {});
  end.stopSignal = sig;
  throw end;
}

void ResetDestructivePhase() {
  active = 0;
  noted = 0;
  told = false;
  untilText = kUntilImage;
}
