// Turns the bytes a terminal sends for key presses into the system's key codes: one byte for a
// character key, or 0xFF and the PC keyboard's extended scan code for a key without a character,
// with its Shift, Ctrl and Alt forms as the PC keyboard delivers them. Both the xterm family and
// the Linux console are understood. The decoder is pure: the caller supplies the time, so an Esc
// on its own can be told from the start of a sequence without a real clock.
#pragma once
#include <deque>
#include <limits>
#include <string>
#include <string_view>

class TermKeyDecoder {
 public:
  // An Esc followed by no further byte for this long is the Esc key; bytes that follow an Esc
  // sooner belong to the same key (a sequence, or Alt with a letter).
  static constexpr double kEscTimeoutMs = 25;

  // Decodes bytes read from the terminal at time nowMs (any fixed origin). Complete keys are
  // appended to out; an unfinished sequence waits for more bytes or for Idle.
  void Feed(std::string_view bytes, double nowMs, std::deque<std::string>& out);
  // Settles an unfinished sequence once no byte has followed it for kEscTimeoutMs: a lone Esc
  // becomes the Esc key, a cut-off sequence is dropped.
  void Idle(double nowMs, std::deque<std::string>& out);
  bool Pending() const { return !pending_.empty() || skipping_; }
  // The time at which Idle must next be called to settle what is pending; +infinity when
  // nothing is pending. A wait for input sleeps no longer than this.
  double DeadlineMs() const {
    return Pending() ? lastByteMs_ + kEscTimeoutMs : std::numeric_limits<double>::infinity();
  }

 private:
  void Settle(std::deque<std::string>& out);
  void Decode(std::deque<std::string>& out);

  std::string pending_;
  bool skipping_ = false;  // dropping the rest of an overlong sequence
  double lastByteMs_ = 0;
};
