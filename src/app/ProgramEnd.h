// The single way the program ends early. Every "end the program" throws ProgramEnd; main catches
// it so that destructors run (log flushed and closed, terminal restored) and returns status 0.
// Tests catch it too, so fatal paths can be driven without ending the test runner.
#pragma once
#include <exception>

struct ProgramEnd : std::exception {
  const char* what() const noexcept override { return "program end"; }
};

[[noreturn]] void EndProgram();
