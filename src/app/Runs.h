// The unattended runs: "/C " checks the flash against the image, "/F " programs and verifies it.
// Also the screen pieces that other screens reuse: warning banner, board header, failure notice.
#pragma once

[[noreturn]] void RunCheck();
// Returns only after a successful programming and verification.
void RunReflash();
void ShowWarnBanner();
void ShowBoardHeader();
void ShowUpdateFailure();
// When the last reflash did not complete, says so in the run's log, followed by a line of one
// blank.
void LogReflashIncomplete();
// ProgTitle followed by ":" and its underline, in foreground 15.
void PrintTitleBlock();
