// The stop signals: hang-up, SIGTERM, SIGINT and SIGQUIT. Outside the destructive phase (see
// console/DestructivePhase.h) each ends the program at once, the way it would have had it not
// been caught, after the terminal is given back; inside it, it is only noted, and honoured once
// the flash holds a complete image again. The program's wiring installs this for every run, with
// or without a terminal, so that both get the same handling.
#pragma once

class StopSignals {
 public:
  // Installs the handlers. A signal the program was started to ignore (nohup, a wrapper's
  // trap) stays ignored.
  StopSignals();
  // Puts the previous handlers back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What a signal that ends the program at once does first (the terminal session gives the
  // terminal back); nullptr for nothing. Must be async-signal-safe.
  static void SetBeforeEnd(void (*beforeEnd)());
};
