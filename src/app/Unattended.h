// What a run with nobody at the keyboard may not start: a selection that would ask a person.
#pragma once
#include <string>

// Follows the dispatch order of the command line (upper-cased, blank-terminated): "" when the
// run it selects can go to its end without a key, else one line saying what to use instead.
// A run with no switch shows the usage screen, which needs no key to be left.
std::string NeedsAPerson(const std::string& cmdLine);
