// Which console a run gets. The full screen takes the terminal over (raw keys, the alternate
// screen), so it is taken only where a person is at the terminal the run needs: a run that asks
// nothing (a check, a reflash with /SURE, a bus reset, the usage screen) only when its standard
// output is the terminal, so that what it says is seen there; a run that asks (the confirmation
// of /F, the service menu) when its standard input is the terminal, so that the answer can be
// typed, wherever its output goes. Anything else (a fleet tool whose SSH link hands the command a
// pseudo-terminal for input and pipes for output, `$(...)`, `| tee`, a test started at a
// terminal) gets plain lines, whatever terminal the process may still reach.
#pragma once
#include <string>

enum class ConsoleKind { kScreen, kLines };

// What the choice rests on, all read before anything is shown.
struct ConsoleFacts {
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  bool needsPerson = false;        // the selection would ask a question (NeedsAPerson)
  bool cursorAddressable = false;  // the terminal type moves its cursor the way the screen does
};

ConsoleKind ChooseConsole(const ConsoleFacts& facts);

// Why a run gets plain lines, as the line that refuses a selection needing a person says it;
// terminalReason is why the terminal type cannot show the screen. "" when the screen is chosen.
std::string PlainLinesReason(const ConsoleFacts& facts, const std::string& terminalReason);
