// The terminal session: the only code that touches the terminal. It opens the controlling
// terminal, puts it into raw mode on the alternate screen, and gives it back as it was on every
// way out: normal end, a stop signal that ends the program at once (through StopSignals), a
// crash, and a stop (after which it takes the terminal again and asks for a full repaint). A
// terminal that goes away (hang-up, writes failing) is noticed and no longer written to.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class TtySession {
 public:
  // Takes the controlling terminal, or returns nullptr with the reason in error. At most one
  // session exists at a time. Where there is no terminal, or one that cannot be driven (TERM=dumb,
  // no TERM, a type without cursor addressing or whose cursor addressing is not the ANSI form),
  // plain is set, before anything is sent to it: plain lines can serve instead.
  static std::unique_ptr<TtySession> Open(std::string& error, bool* plain = nullptr);
  ~TtySession();
  TtySession(const TtySession&) = delete;
  TtySession& operator=(const TtySession&) = delete;

  // Writes all bytes, waiting for the terminal as needed; nothing once the terminal is lost.
  void Write(std::string_view bytes);
  // The bytes that have arrived, without waiting ("" when none, and once the terminal is lost).
  std::string Read();
  // Sleeps until bytes arrive, a signal comes, the terminal's size changes or timeoutMs passes
  // (-1: no time limit). True when bytes are waiting. On a lost terminal it sleeps the time (at
  // most a second without a limit).
  bool WaitForInput(int timeoutMs);
  // Whether the terminal has gone away: it has hung up (seen when a read, a wait or a write
  // found nothing or failed).
  bool Lost() const;
  // The terminal's size in columns and rows; false when it cannot be told.
  bool Size(int& cols, int& rows) const;
  // Whether the terminal erases in the background colour in force (its terminfo entry says).
  bool BackgroundErase() const;
  // The characters the terminal's own settings (as they were before the screen took it) send
  // SIGINT and SIGQUIT with, -1 for none: the terminal did not make signals of them, or had
  // the character switched off.
  int InterruptChar() const;
  int QuitChar() const;
  // True once after the terminal came back from a stop or changed its size: what it shows is no
  // longer known and the screen must be painted in full.
  bool TakeRepaintRequest();

 private:
  TtySession() = default;
};
