// Waiting for the user and showing messages that must be acknowledged: key waits, the message
// line on one screen row (blanked again afterwards), message boxes, error messages on row 24, the
// screen reset before an early end, and the blanking of one row.
#pragma once
#include <string>

std::string WaitKey();
void PressAnyKey();
// The mode of MsgLine: show saves the row's colours and cursor and draws the message; restore
// puts the colours and cursor back and blanks the row.
constexpr int kMsgShow = 0;
constexpr int kMsgRestore = 1;
void MsgLine(int mode, int row, int background, int foreground, const std::string& text);
// Shows text on row; wait 0 waits for a key (Home ends the program), otherwise shows the message
// for wait ms and returns the key pressed meanwhile, if any.
void MsgBox(int row, int background, int foreground, const std::string& text, std::string& key,
            int wait);
void ErrMsg(const std::string& text);
void ErrMsgBeep(const std::string& text);
void ErrBeep();
// A start-up that cannot go on: beeps, shows text in a message box on row 24 until a key, and ends
// the program with kStatusNoStart, the text repeated once the terminal is given back.
[[noreturn]] void FatalStartError(const std::string& text);
// The same, with `more` added to the message the program ends with (the result line), where a
// longer text would not fit the message box's line.
[[noreturn]] void FatalStartError(const std::string& text, const std::string& more);
void RestoreScreen();
// A line in the warning colours, bright white on red, printed at row and col; the colours stay
// set for whatever the caller prints next.
void RedLine(int row, int col, const std::string& text);
// Whether a failure's beep sounds before its banner is drawn or once it shows.
enum class FailureBeep { kBeforeBanner, kAfterBanner };
// A failure said in red on row 24, then a wait for a key pressed once it shows (keys typed
// before it are dropped).
void ShowFailureBanner(const std::string& text, FailureBeep beep);
// The wait below a failure already on the screen: keys typed before it showed are dropped, the
// error beep sounds, and only a key pressed now ends the wait.
void WaitKeyAfterFailure();
void ClearLine(int row);

// The error-beep hook's settings: a beep sounds only while the count is below the limit and the
// switch is on. The limit of -1 keeps error paths silent.
struct ErrBeepState {
  int count = 0;
  int limit = -1;
  int enabled = 1;
};
extern ErrBeepState errBeep;

// Puts the console toolkit into its start-up state: the row save slots cleared, the error-beep
// hook at its defaults (the key names are built at compile time and need nothing here). Start-up, the tests, the fuzz targets and
// the benchmark all begin from here.
void ResetConsoleToolkit();
