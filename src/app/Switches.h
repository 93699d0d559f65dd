// The command line's switches, in one table: the dispatch's tests, the result line's list of
// switches, the usage screen's lines and the naming of words that are no switch all read it, so
// that a new switch is one row.
#pragma once
#include <array>
#include <string>
#include <vector>

struct Switch {
  const char* name;   // as the result line lists it, e.g. "/COND"
  const char* match;  // what is searched in the upper-cased command line, e.g. "/C " for /C
  // The usage screen's line for it, or nullptr where the usage screen does not list it.
  const char* usage;
};

// Every switch, in the order the result line lists them. "/C" and "/F" are matched with their
// blank: a bare letter would be found inside "/COND" and every other word that begins so. The
// rule that keeps the texts apart is checked over this table at compile time (app/SwitchNames.h).
inline constexpr std::array<Switch, 12> kSwitchTable = {{
    {"/C", "/C ", " QelBas_SPI /C      -> To Check current QelBase FPGA code"},
    {"/F", "/F ", " QelBas_SPI /F      -> To Reflash QelBase with selected FPGA + Verify"},
    {"/COND", "/COND", nullptr},
    // A reflash that also compares the flash's content before it skips the programming.
    {"/IFDIFF", "/IFDIFF", nullptr},
    {"/SURE", "/SURE", nullptr},
    {"/RESET", "/RESET", " QelBas_SPI /RESET  -> XT Bus Reset (Apply new FPGA)"},
    {"/MENU", "/MENU", nullptr},
    // Says what a reflash would do, and writes nothing.
    {"/PLAN", "/PLAN", nullptr},
    // The approved image's SHA-256, "/SHA256=" and 64 hexadecimal digits in the same argument.
    {"/SHA256", "/SHA256", nullptr},
    // The run's record on standard output in place of the result line.
    {"/JSON", "/JSON", nullptr},
    // The card's history, read before anything else is touched.
    {"/HISTORY", "/HISTORY", nullptr},
    // The card's state for fleet tools, read-only, given alone.
    {"/STATE", "/STATE", nullptr},
}};

// The table, as a list.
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
