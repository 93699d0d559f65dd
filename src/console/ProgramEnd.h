// The single way the program ends early. Every "end the program" throws ProgramEnd; main catches
// it so that destructors run (log flushed and closed, terminal restored) and returns the status
// it carries. Tests catch it too, so fatal paths can be driven without ending the test runner.
#pragma once
#include <exception>
#include <string>
#include <utility>

// Exit statuses by outcome, so that a script can tell a verified card from a broken one.
constexpr int kStatusDone = 0;     // the job was done and verified, /COND skipped it, or no job
constexpr int kStatusFailed = 1;   // the job failed or was not done
constexpr int kStatusNoStart = 2;  // the job could not start (configuration, image, bad input)

struct ProgramEnd : std::exception {
  ProgramEnd(int endStatus, std::string endMessage)
      : status(endStatus), message(std::move(endMessage)) {}
  const char* what() const noexcept override { return "program end"; }
  int status;
  // The message the program ended at, repeated once the terminal is given back; may be empty.
  std::string message;
  // A stop signal held back until the flash write was over (0: none), and what the job had come
  // to when it was honoured.
  int stopSignal = 0;
  int jobStatus = kStatusDone;
};

// What the run has come to so far: the status an end at this moment reports. Start-up holds
// kStatusNoStart until dispatch; a job holds kStatusFailed until it has been done and verified.
extern int RunStatus;

// Ends the program with RunStatus.
[[noreturn]] void EndProgram();
[[noreturn]] void EndProgram(int status, const std::string& message = {});
// Shows the cursor, clears the screen and ends the program with RunStatus.
[[noreturn]] void ExitProgram();
