// The record a run leaves: one JSON object (files/Json.h) that says what the result line says
// and more, printed in place of the result line with /JSON and appended to the card's history
// (files/History.h) with "event": "ended". A run about to write the flash first appends a
// "started" record of the same "id", on the disk before the first erase: a started record with
// no ended record after it is a write cut short.
//
// Keys are never renamed or taken away, only added:
//   format, event, id, program, version, host, user, uid, pid, switches, job, menu_command,
//   done, verdict, status, signal, card_design, image_design, image_file, image_sha256,
//   flash_id, mismatches, started, ended, seconds, log, log_complete, reflash_incomplete,
//   reflash_incomplete_before, notes, programmed, bus_reset, card_design_after, not_understood,
//   history_not_written, last_cut_short.
#pragma once
#include <string>
#include <vector>

#include "console/ProgramEnd.h"

// Called first in a run, before anything can end it: the time it started, its switches as the
// command line gave them, and the folder that holds its history.
void BeginRunRecord(int argc, const char* const* argv, const std::string& exeFolder);
// The history's path (beside the executable).
std::string HistoryPath();
// Whether the command line asks for the record in place of the result line.
bool JsonWanted();

// The run's record as it ended (`end`: how the program ended; a run that could not start ends
// with kStatusNoStart and its reason).
std::string EndedRecord(const ProgramEnd& end);
// Appends the run's ended record to the history, unless the run keeps none (the usage screen,
// the service menu, whose commands keep their own). The reason it could not is kept in the run's
// outcome for the result line.
void AppendEndedRecord(const ProgramEnd& end);
// Installed as the hook of every flash write's start: appends the "started" record, synced.
void AppendStartedRecord();
// A menu command that reads or writes the flash begins (`log`: its log): its records are its own.
void NoteMenuCommand(char key, const std::string& log);
// A menu command that read or wrote the flash: its own ended record. `key` is the command's
// key, `done` what it came to, `errors` what it found (0: passed, -1: nothing to pass or fail).
void AppendMenuRecord(char key, const std::string& done, int errors);
// Forgets the state of an earlier run (tests).
void ResetRunRecord();

// /HISTORY: the last runs of the history at `path` as lines for standard output (json: the
// records themselves). Returns the exit status: 0, or 2 with the reason in `text` when the file
// cannot be read.
int HistoryReport(const std::string& path, bool json, std::string& text);
// Whether the command line asks for the history (before anything else is done).
bool HistoryWanted(int argc, const char* const* argv);
