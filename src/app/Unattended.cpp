// The selections that need a person, in the order the dispatch tests the switches.
#include "app/Unattended.h"

namespace {
bool Has(const std::string& cmdLine, const char* text) {
  return cmdLine.find(text) != std::string::npos;
}
}  // namespace

std::string NeedsAPerson(const std::string& cmdLine) {
  // The check run always ends the program, and a reflash that ends (done or not) never reaches
  // the menu: only what the dispatch would really reach counts.
  // A plan asks nothing and does nothing else.
  if (Has(cmdLine, "/PLAN")) return {};
  if (Has(cmdLine, "/C ")) return {};
  if (Has(cmdLine, "/F "))
    return Has(cmdLine, "/SURE")
               ? std::string()
               : "/F asks for a confirmation that no terminal can give: use /F /SURE to reflash "
                 "without one";
  if (Has(cmdLine, "/RESET")) return {};
  if (Has(cmdLine, "/MENU"))
    return "the service menu needs a terminal: use /C, /F /SURE or /RESET without one";
  return {};
}
