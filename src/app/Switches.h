// The command line's switches, in one table: the dispatch's tests, the result line's list of
// switches, the usage screen's lines and the naming of words that are no switch all read it, so
// that a new switch is one row.
#pragma once
#include <string>
#include <vector>

struct Switch {
  const char* name;   // as the result line lists it, e.g. "/COND"
  const char* match;  // what is searched in the upper-cased command line, e.g. "/C " for /C
  // The usage screen's line for it, or nullptr where the usage screen does not list it.
  const char* usage;
};

// Every switch, in the order the result line lists them.
const std::vector<Switch>& Switches();

// The switch of that name is in the command line (upper-cased, blank-terminated, as
// BuildCmdLine forms it). Switches are found as text anywhere in the line, across word
// boundaries, as the dispatch has always found them.
bool HasSwitch(const std::string& cmdLine, const char* name);

// The switches found in the command line, in the table's order, e.g. "/C /COND".
std::string CommandSwitches(const std::string& cmdLine);

// The usage screen's lines, in the table's order.
std::vector<std::string> UsageLines();

// The arguments (after the program's name) that hold no switch, as typed, in their order: a
// misspelt switch is otherwise passed over without a word, and the run does what is left.
std::vector<std::string> NotUnderstood(int argc, const char* const* argv);
