// What the terminal console learns of the terminal type that TERM names: whether it moves its
// cursor the ANSI way the screen is drawn with, and whether it erases in the background colour in
// force.
#pragma once
#include <string>
#include <string_view>

// Whether a terminal's cursor addressing, as its terminfo entry writes it (capability cup), is
// the ANSI form that the screen is drawn with. A terminal whose addressing is another (a VT52's
// ESC Y) would take the screen's sequences for text.
bool AnsiCursorAddressing(std::string_view cup);

// Why the terminal named by TERM cannot show the screen ("" when it can). backgroundErase is set
// to whether its erase fills with the background colour in force.
std::string PlainTerminalReason(bool& backgroundErase);
