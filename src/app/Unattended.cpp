// The selections that need a person, in the order the dispatch tests the switches.
#include "app/Unattended.h"

#include "app/Switches.h"

std::string NeedsAPerson(const std::string& cmdLine) {
  // The check run always ends the program, and a reflash that ends (done or not) never reaches
  // the menu: only what the dispatch would really reach counts.
  // A plan asks nothing and does nothing else.
  if (HasSwitch(cmdLine, "/PLAN")) return {};
  if (HasSwitch(cmdLine, "/C")) return {};
  if (HasSwitch(cmdLine, "/F"))
    return HasSwitch(cmdLine, "/SURE")
               ? std::string()
               : "/F asks for a confirmation that no terminal can give: use /F /SURE to reflash "
                 "without one";
  if (HasSwitch(cmdLine, "/RESET")) return {};
  if (HasSwitch(cmdLine, "/MENU"))
    return "the service menu needs a terminal: use /C, /F /SURE or /RESET without one";
  return {};
}
