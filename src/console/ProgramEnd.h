// The single way the program ends early. Every "end the program" throws ProgramEnd; main catches
// it so that destructors run (log flushed and closed, terminal restored) and returns the status
// it carries. Tests catch it too, so fatal paths can be driven without ending the test runner.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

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
  // The signal that ended the program (0: none); what the job itself came to stays in the run's
  // outcome. Held: it came during a flash write and waited for the write and its verification;
  // otherwise it ended the program where it came.
  int stopSignal = 0;
  bool stopHeld = false;
};

// What one run has come to, kept in one place from start-up to the result line it leaves.
struct RunOutcome {
  std::string command;  // the switches that chose the job, e.g. "/F /SURE /RESET"
  std::string done;     // what was done, e.g. "flash programmed and verified"
  std::string log;      // the job's log, empty when it keeps none
  bool job = false;     // a job was asked: the line says pass or fail, not just done
  bool usage = false;   // the usage screen was left
  // The status an end at this moment reports. Start-up holds kStatusNoStart until dispatch; a
  // job holds kStatusFailed until it has been done and verified.
  int status = kStatusNoStart;
  // The last programming or check passed the flash over: the card already ran the image's design.
  bool designSkipped = false;
  // Why the marker of an unfinished reflash could not be written ("" when it was, or no write
  // began): the write went ahead, but a run cut short would not be remembered.
  std::string notRemembered = {};
  // The bus reset that /RESET asks for has been made.
  bool busReset = false;
  // The last flash identification found no known flash (nothing answered, or another part): a
  // run that stops there never touched the flash.
  bool flashUnidentified = false;
  // The words of the command line that are no switch, as typed, in their order.
  std::vector<std::string> notUnderstood = {};
  // What the run's record tells beyond the result line (app/RunRecord.h): the identification of
  // the flash ("20.20.16", empty when no known flash answered), the mismatches the last check
  // counted (-1: not checked), the design the card reported after the bus reset (-1: not read),
  // and why the history could not take the record ("" when it did).
  std::string flashId = {};
  int32_t mismatches = -1;
  int32_t cardDesignAfter = -1;
  std::string historyNotWritten = {};

  // How a reflash that weighs the card (/IFDIFF), or a plan of one (/PLAN), decided whether to
  // program: the first of its conditions that called for programming, "design" (the card does not
  // run the image's design), "marker" (the last reflash did not complete) or "content" (the flash
  // was compared with the image: it differs, or, when nothing called for programming, it holds
  // the image); "" when no condition was weighed.
  std::string decidedBy = {};
  // The flash compared with the image before anything was written: "" not compared, "holds the
  // image", "differs" (from firstDifference on) or "blank" (the image's window is erased; only
  // a plan reads on to tell it).
  std::string flashContent = {};
  int32_t firstDifference = -1;  // the flash address where it first differs, -1 when it does not
  // The reflash /IFDIFF asked for skipped its programming: the flash held the image, and that
  // compare was its verification.
  bool contentSkipped = false;
  // The plan (/PLAN): what a reflash with the same switches would do, "program" or "skip" ("" when
  // no plan was made), and why, in the result line's words (e.g. "the flash is blank").
  std::string planAction = {};
  std::string planReason = {};
  // The plan's reflash would skip its programming and then fail its verification (/COND on a
  // card that runs the design from other content).
  bool planVerifyFails = false;
  // The approved SHA-256 the command line named (/SHA256=, 64 lower-case hexadecimal digits; ""
  // for none), and whether the image was refused for another hash, before the card was touched.
  std::string approvedSha256 = {};
  bool imageNotApproved = false;
};
// The run's outcome.
RunOutcome& Outcome();

// Ends the program with the run's status.
[[noreturn]] void EndProgram();
[[noreturn]] void EndProgram(int status, const std::string& message = {});
// Shows the cursor, clears the screen and ends the program with the run's status.
[[noreturn]] void ExitProgram();
