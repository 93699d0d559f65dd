// Scripted keys and the virtual clock of the tests.
#include "support/VirtualConsole.h"

#include <algorithm>

namespace {
// A program that has drained its script and keeps waiting this long is stuck on a key wait.
constexpr double kStarveMs = 4.0 * 3600 * 1000;
constexpr uint64_t kStarvePolls = 20'000'000;
}  // namespace

void VirtualConsole::AddKey(std::string code, double atMs) {
  script_.push_back({std::move(code), atMs});
}

void VirtualConsole::AddKeys(std::initializer_list<std::string> codes) {
  for (auto& c : codes) AddKey(c);
}

void VirtualConsole::Type(std::string_view text) {
  for (char c : text) AddKey(std::string(1, c));
  AddKey("\r");
}

void VirtualConsole::PlatformSleep(int ms) {
  sleeps.push_back(ms);
  sleptMs_ += ms;
}

void VirtualConsole::PlatformPollKeys(std::deque<std::string>& queue) {
  double now = NowMs();
  // Keys are handed over one at a time, as the program takes them (pasted text, which only a
  // line input takes, goes along with the key behind it): a key without a time is pressed only
  // when the program looks for one.
  auto holdsKey = [&] {
    return std::any_of(queue.begin(), queue.end(), [](const auto& k) { return !IsPasteKey(k); });
  };
  while (!script_.empty() && script_.front().atMs <= now && !holdsKey()) {
    queue.push_back(std::move(script_.front().code));
    queuedTimed_ = script_.front().atMs > 0;
    script_.pop_front();
  }
  if (!queue.empty()) {
    idleSinceMs_ = now;
    emptyPolls_ = 0;
    return;
  }
  if (script_.empty() && (now - idleSinceMs_ > kStarveMs || ++emptyPolls_ > kStarvePolls))
    throw ScriptExhausted();
}

void VirtualConsole::PlatformDiscardKeys(std::deque<std::string>& queue) {
  if (queuedTimed_) {
    for (auto& k : queue) discarded.push_back(std::move(k));
    queue.clear();
  }
  double now = NowMs();
  std::erase_if(script_, [&](Scripted& s) {
    if (s.atMs <= 0 || s.atMs > now) return false;
    discarded.push_back(std::move(s.code));
    return true;
  });
}

std::string VirtualConsole::Dump() const {
  std::string out;
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    std::string row = Row(r);
    row.erase(row.find_last_not_of(' ') + 1);
    out += row;
    out += '\n';
  }
  return out;
}
