// Which console a run gets: decided from the standard streams and the selection alone.
#include "wiring/ConsoleChoice.h"

// The screen needs both an addressable cursor and a terminal on the one stream that counts;
// PlainLinesReason reuses this choice, then finds which condition failed.
ConsoleKind ChooseConsole(const ConsoleFacts& facts) {
  if (!facts.cursorAddressable) return ConsoleKind::kLines;
  const bool personAtIt = facts.needsPerson ? facts.inputIsTerminal : facts.outputIsTerminal;
  return personAtIt ? ConsoleKind::kScreen : ConsoleKind::kLines;
}

std::string PlainLinesReason(const ConsoleFacts& facts, const std::string& terminalReason) {
  if (ChooseConsole(facts) == ConsoleKind::kScreen) return {};
  // Streams are tested before the terminal type, so when both fail, terminalReason goes
  // unreported.
  if (facts.needsPerson && !facts.inputIsTerminal) return "standard input is not a terminal";
  if (!facts.needsPerson && !facts.outputIsTerminal) return "standard output is not a terminal";
  return terminalReason.empty() ? "the terminal cannot draw the screen" : terminalReason;
}
