// Turns the bytes a terminal sends for key presses into the system's key codes: one byte for a
// character key, or 0xFF and the PC keyboard's extended scan code for a key without a character,
// with its Shift, Ctrl and Alt forms as the PC keyboard delivers them. Both the xterm family and
// the Linux console are understood. Text the terminal marks as pasted comes out as one paste key
// (Console::PasteKey), never as keys. The decoder is pure: the caller supplies the time, so an
// Esc on its own can be told from the start of a sequence without a real clock.
//
// Timing never changes what a key is: once Esc is followed by "[" or "O", the bytes up to the
// sequence's final byte are one key however long the gaps between them (up to kSequenceMs each).
// Esc followed by any other byte is the Esc key and then that byte's key: no screen has a use for
// Alt with a letter, and keys typed ahead while the program was busy arrive together.
#pragma once
#include <deque>
#include <limits>
#include <string>
#include <string_view>

class TermKeyDecoder {
 public:
  // An Esc that no byte has followed this long after it arrived is the Esc key.
  static constexpr double kEscTimeoutMs = 25;
  // The longest gap inside a started sequence or a paste; a sequence still unfinished after it
  // never ends and is dropped, a paste ends with what has come.
  static constexpr double kSequenceMs = 1000;
  // Pasted text kept per paste (a line answer is far shorter); the rest is dropped.
  static constexpr size_t kMaxPaste = 4096;

  // Decodes bytes read from the terminal at time nowMs (any fixed origin, never going back).
  // Complete keys are appended to out; an unfinished sequence waits for more bytes or for Idle.
  void Feed(std::string_view bytes, double nowMs, std::deque<std::string>& out);
  // Tells the decoder that every byte that has arrived up to nowMs has been fed: a lone Esc old
  // enough becomes the Esc key, a sequence broken off is dropped, a paste left open ends.
  void Idle(double nowMs, std::deque<std::string>& out);
  bool Pending() const { return !pending_.empty() || skipping_ || inPaste_; }
  // The time at which Idle must next be called to settle what is pending; +infinity when
  // nothing is.
  double DeadlineMs() const;

 private:
  void FeedByte(char b, double nowMs, std::deque<std::string>& out);
  void PasteByte(char b, std::deque<std::string>& out);
  void EndPaste(std::deque<std::string>& out);
  void Decode(double nowMs, std::deque<std::string>& out);

  std::string pending_;
  double escAtMs_ = 0;     // when the Esc that starts pending_ arrived
  double lastByteMs_ = 0;  // when the last byte arrived
  bool skipping_ = false;  // dropping the rest of an overlong sequence
  // An Esc went out as a key because nothing followed it in time; should "[" or "O" still come
  // within kSequenceMs of it, the sequence it started was only slow, and its key follows.
  bool lateEsc_ = false;
  double lateEscAtMs_ = 0;
  bool inPaste_ = false;
  std::string paste_;      // pasted bytes so far (at most kMaxPaste)
  std::string pasteTail_;  // the last bytes seen, to find the end mark beyond kMaxPaste
};
