// The screen pieces that several screens share: the title, the warning banner, the board header,
// the update failure notice and the log's note of an unfinished
// reflash.
#pragma once

void ShowWarnBanner();
void ShowBoardHeader();
void ShowUpdateFailure();
// When the last reflash did not complete, says so in the run's log, followed by a line of one
// blank.
void LogReflashIncomplete();
// ProgTitle followed by ":" and its underline, in foreground 15.
void PrintTitleBlock();
