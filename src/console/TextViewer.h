// The full-screen text viewer that shows a run's log after a failure: a black 23 x 76 window in a
// blue frame, scrolled with the cursor keys, left with Esc.
#pragma once
#include <string>
#include <vector>

constexpr int kShowLogCapacity = 10000;

// Fixed-width decimal: zero-filled to width, or width "E"s when the value does not fit.
std::string IntToDec(int value, int width);
void ShowLogFile(const std::string& name);
// lines[1..count] are shown; lines.size() - 1 is the array's capacity (entry 0 is unused).
void ViewTxtArray(const std::string& title, const std::vector<std::string>& lines, int count);
