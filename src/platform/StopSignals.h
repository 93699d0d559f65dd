// The signals that would end the program: hang-up, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
// SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time signals.
// Inside the destructive phase (see console/DestructivePhase.h) each is only noted and honoured
// once the phase is over; outside it, it is noted for the program's next check point, which ends
// the program with its log line and result line; a second one before that ends the program at
// once, the way it would have had it not been caught, after the terminal is given back. The
// handlers interrupt a blocking call instead of restarting it, so that no wait goes on after a
// signal. The faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT,
// SIGSYS) keep their own action.
//
// SIGPIPE and SIGXFSZ are ignored for the rest of the process: a reader that has gone away, or a
// file grown to the size limit, makes a write fail, which the writer reports; neither ends the
// program. The program's wiring installs this for every run, with or without a terminal, so that
// both get the same handling.
#pragma once

class StopSignals {
 public:
  // Installs the handlers. A signal the program was started to ignore (nohup, a wrapper's
  // trap) stays ignored.
  StopSignals();
  // Puts the previous handlers back (SIGPIPE and SIGXFSZ stay ignored).
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What a signal that ends the program at once does first (the terminal session gives the
  // terminal back); nullptr for nothing. Must be async-signal-safe.
  static void SetBeforeEnd(void (*beforeEnd)());

  // A descriptor that becomes readable when a signal has been noted (-1 before the first
  // StopSignals): a wait in poll() watches it beside its own, so that a signal that comes just
  // before the wait begins still ends it. DrainWake empties it before the next wait.
  static int WakeFd();
  static void DrainWake();
};
