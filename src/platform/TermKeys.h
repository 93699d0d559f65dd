// Turns the bytes a terminal sends for key presses into the system's key codes: one byte for a
// character key, or 0xFF and the PC keyboard's extended scan code for a key without a character,
// with its Shift, Ctrl and Alt forms as the PC keyboard delivers them. Both the xterm family and
// the Linux console are understood. Text the terminal marks as pasted comes out as one paste key
// (Console::PasteKey), never as keys. The decoder is pure: the caller supplies the arrival time of
// the bytes, so an Esc on its own can be told from the start of a sequence without a real clock.
//
// One key press gives one key, however its bytes are split in transit:
// - once Esc is followed by "[" or "O", the bytes up to the sequence's final byte are one key
//   however long the gaps between them; a sequence longer than any key is dropped up to and with
//   its final byte;
// - an Esc that nothing followed within the lone-Esc wait is the Esc key; should its "[" or "O"
//   come later still, the rest of that sequence is dropped with it (the press was the Esc key);
// - the lone-Esc wait starts short and grows, for the rest of the run, to twice the largest gap
//   seen inside one key, so that a link that splits keys gets the time it needs;
// - a printable byte right behind an Esc is never a key of its own while it comes within the
//   Esc's follow time (EscFollowMs): a link may have split Alt with that key in two. Before the
//   Esc has gone out alone it is, with the Esc, Alt with that key, a code without a character as
//   on the PC that no letter command matches; after that it is dropped, so the Esc stays the key
//   pressed. Esc and a letter typed as two presses further apart than that stay two keys. At a
//   prompt that reads a line, the byte is taken as typed instead of dropped (SetLineInput).
#pragma once
#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

class TermKeyDecoder {
 public:
  // The lone-Esc wait on a link that delivers keys whole.
  static constexpr double kEscTimeoutMs = 25;
  // The longest the lone-Esc wait grows to on a link that splits keys.
  static constexpr double kMaxEscTimeoutMs = 500;
  // The least time after an Esc within which a printable byte behind it is never a key of its
  // own. Far longer than the lone-Esc wait: the Esc still acts at once, and only a key pressed
  // this long after it can be a command.
  static constexpr double kEscFollowMs = 500;
  // Bytes that arrive less than this apart arrived together, as one write of the terminal sends
  // them: bytes so close to a paste's end mark still belong to the paste.
  static constexpr double kBurstMs = 5;
  // Pasted text kept per paste (a line answer is far shorter); the rest is dropped.
  static constexpr size_t kMaxPaste = 4096;

  // The bytes that stand for a stop signal (the terminal's interrupt and quit characters), -1 for
  // none. Outside a paste such a byte is no key: it is kept for TakeStopSignal. Inside a paste
  // it stays text.
  void SetStopBytes(int interrupt, int quit) {
    interrupt_ = interrupt;
    quit_ = quit;
  }
  // Whether a prompt reads a line now. There a printable byte that follows an Esc already given
  // out alone is taken as typed (a digit of an address must not be lost); an Esc and a byte that
  // arrive together stay one Alt key. Elsewhere a key is a command, and such a byte is dropped.
  void SetLineInput(bool lineInput) { lineInput_ = lineInput; }
  // True once after a byte was dropped by the Esc rule, so that the bell can say so.
  bool TakeDroppedKey() {
    const bool dropped = droppedKey_;
    droppedKey_ = false;
    return dropped;
  }

  // The signal of the oldest stop byte fed and not yet taken (SIGINT or SIGQUIT), 0 for none.
  int TakeStopSignal();

  // Decodes bytes that arrived at time nowMs (any fixed origin, never going back). Complete keys
  // are appended to out; an unfinished key waits for more bytes (or, a lone Esc, for Idle).
  void Feed(std::string_view bytes, double nowMs, std::deque<std::string>& out);
  // Tells the decoder that every byte that has arrived up to nowMs has been fed: a lone Esc old
  // enough becomes the Esc key, a paste whose end mark is old enough ends.
  void Idle(double nowMs, std::deque<std::string>& out);
  // The key whose first bytes have arrived was typed before now: it is dropped when it
  // completes, and so is the rest of a sequence whose Esc is given out alone.
  void DropPending();
  bool Pending() const { return !pending_.empty() || skipping_ || inPaste_; }
  // The time at which Idle must next be called to settle what is pending; +infinity when
  // nothing waits for time.
  double DeadlineMs() const;
  // How long an Esc waits for the rest of a sequence now.
  double EscTimeoutMs() const { return escWaitMs_; }
  // How long after an Esc a printable byte behind it is Alt with that key or dropped: never
  // shorter than the Esc's own wait.
  double EscFollowMs() const { return std::max(kEscFollowMs, escWaitMs_); }

 private:
  void FeedByte(char b, double nowMs, std::deque<std::string>& out);
  void StartKey(char b, double nowMs, std::deque<std::string>& out);
  void ContinueKey(char b, double gapMs, double nowMs, std::deque<std::string>& out);
  void Emit(std::string key, std::deque<std::string>& out);
  void PasteByte(char b, double nowMs, std::deque<std::string>& out);
  void EndPaste(std::deque<std::string>& out);
  // A key's bytes were seen this far apart.
  void LearnGap(double gapMs);

  int interrupt_ = -1, quit_ = -1;
  bool lineInput_ = false;
  bool droppedKey_ = false;
  std::deque<int> stops_;  // stop signals typed, oldest first
  std::string pending_;    // the bytes of a key not yet complete
  double escAtMs_ = 0;     // when the Esc that starts pending_ (or went out alone) arrived
  double lastByteMs_ = 0;  // when the last byte arrived
  double escWaitMs_ = kEscTimeoutMs;
  bool skipping_ = false;  // dropping the rest of an overlong sequence, up to its final byte
  // The last key was an Esc given out alone: a "[" or "O" right after it is the rest of a slow
  // sequence, which is dropped, and so is a printable byte within its follow time.
  bool lateEsc_ = false;
  bool dropNext_ = false;  // the key completing from pending_ is dropped
  bool inPaste_ = false;
  bool pasteEnded_ = false;  // the end mark came; bytes arriving with it are still pasted
  double pasteEndMs_ = 0;
  std::string paste_;      // pasted bytes so far (at most kMaxPaste)
  std::string pasteTail_;  // the last bytes seen, to find the end mark beyond kMaxPaste
};
