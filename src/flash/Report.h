// Report lines of the flash operations: printed on the screen when asked, logged with two blanks
// in front when asked; error lines in colour 12 on the screen and with "> " in the log.
#pragma once
#include <cstdint>
#include <string>

// The arguments that say how a flash operation (PrgFlash, ChkFlash) runs and where its report
// lines go. condition: whether the operation is skipped when the card already runs the image's
// design (see SkipSameDesign).
constexpr int32_t kRunAlways = 0;
constexpr int32_t kSkipSameDesign = 1;
// Programming only (PrgFlash): skipped only when the card runs the image's design, no reflash is
// remembered as cut short, and the flash already holds the image (flash/ReflashDecision.h).
constexpr int32_t kSkipSameContent = 2;
// screen: whether the report lines are printed.
constexpr int32_t kNotOnScreen = 0;
constexpr int32_t kOnScreen = 1;
// log: whether the report lines go to the current log.
constexpr int32_t kNotLogged = 0;
constexpr int32_t kToLog = 1;

void ReportLine(const std::string& line, int32_t screen, int32_t log);
void ReportError(const std::string& line, int32_t screen, int32_t log);
// Opens a flash operation's screen: its log lines "  --- title ---" and a line of two blanks,
// then a cleared screen with the title bar across row 1 (one blank, the title, blanks up to 80
// characters, 15 on 4).
void OpenFlashScreen(const std::string& title, int32_t log);
// The skip rule of conditional runs: when the board already runs the image's design, reports
// "<routine> Skipped because RbfID is the same", pauses a second and returns true. An identifier
// of 0xFF is never taken for a running design: an empty bus and an FPGA that did not configure
// read so. Nor is anything skipped while the last reflash did not complete (its marker is
// there). The run's outcome keeps whether the last call skipped.
bool SkipSameDesign(const std::string& routine, int32_t condition, int32_t fpgaId, int32_t screen,
                    int32_t log);
// The image lines shared by programming and verification; reads and returns the board's FpgaId.
int32_t ReportImageHeader(int32_t screen, int32_t log);
// Reads the flash's identifier; an identifier that is not an accepted part is reported as an
// error line ("No Valid Flash detected Mfr.Typ.Cap: " with the three bytes) and false returned.
bool IdentifyFlash(int32_t screen, int32_t log);
