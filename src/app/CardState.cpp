// The card's state for fleet tools; see CardState.h.
#include "app/CardState.h"

#include <ctime>
#include <vector>

#include "board/Board.h"
#include "console/ProgramEnd.h"
#include "files/History.h"
#include "files/Json.h"
#include "flash/FlashRewrite.h"

namespace {
// A label value in the exposition format: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += std::string("\\") + c;
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void Metric(std::string& text, const char* name, const char* type, const char* help,
            const std::string& labels, const std::string& value) {
  text += std::string("# HELP ") + name + " " + help + "\n";
  text += std::string("# TYPE ") + name + " " + type + "\n";
  text += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
}
}  // namespace

std::string CardStateText(const CardState& state) {
  std::string text;
  const std::string run = "run=\"" + LabelValue(state.run) + "\"";
  Metric(text, "qelbas_spi_info", "gauge", "The QelBas_SPI tool that wrote this file.",
         "version=\"" + LabelValue(state.version) + "\"", "1");
  Metric(text, "qelbas_spi_last_run_success", "gauge",
         "Whether the last check or reflash of the card passed (1) or failed (0).", run,
         state.success ? "1" : "0");
  Metric(text, "qelbas_spi_last_run_timestamp_seconds", "gauge",
         "When the last check or reflash of the card ended, in seconds since 1970.", run,
         std::to_string(state.endedSeconds));
  if (state.cardDesign)
    Metric(text, "qelbas_spi_card_design", "gauge",
           "The FPGA design the card reported at the last run (255: its flash holds none).", "",
           std::to_string(*state.cardDesign));
  Metric(text, "qelbas_spi_reflash_incomplete", "gauge",
         "Whether a reflash began and the flash has not been verified since (1), so that it may "
         "not hold a complete image.",
         "", state.reflashIncomplete ? "1" : "0");
  if (state.lastReflashSeconds)
    Metric(text, "qelbas_spi_last_reflash_timestamp_seconds", "gauge",
           "When the last verified reflash of the card ended, in seconds since 1970.", "",
           std::to_string(*state.lastReflashSeconds));
  return text;
}

KeptRecords ReadKeptRecords(const std::string& folder) {
  KeptRecords kept;
  std::vector<HistoryEntry> entries;
  std::string why;
  // A history that cannot be read tells nothing: the state says what this run knows.
  if (!ReadHistory(folder + "/" + kHistoryName, entries, why)) return kept;
  if (const HistoryEntry* last = LastRecord(entries)) kept.lastRun = last->line;
  if (const HistoryEntry* reflash = LastVerifiedReflash(entries)) {
    kept.lastVerifiedReflash = reflash->line;
    // "ended" is RFC 3339 UTC to the second, as the record writes it.
    std::tm t{};
    const std::string ended = JsonText(reflash->record, "ended");
    if (strptime(ended.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t) != nullptr)
      kept.lastVerifiedReflashEnded = static_cast<int64_t>(timegm(&t));
  }
  return kept;
}

std::optional<CardState> StateAfterRun(int status, int64_t nowSeconds, const std::string& version,
                                       const KeptRecords& kept) {
  const RunOutcome& outcome = Outcome();
  // A plan writes nothing, the card's state included.
  if (!outcome.job || (" " + outcome.command + " ").find(" /PLAN ") != std::string::npos)
    return std::nullopt;
  CardState state;
  state.version = version;
  // The job's switch: /C wins over /F as the dispatch has it.
  state.run = (" " + outcome.command + " ").find(" /C ") != std::string::npos ? "check" : "reflash";
  state.success = status == kStatusDone;
  state.endedSeconds = nowSeconds;
  if (LastFpgaId >= 0) state.cardDesign = LastFpgaId & 0xFF;
  state.reflashIncomplete = ReflashIncomplete();
  // A reflash that passed was verified now; otherwise the history tells the last one.
  if (state.run == "reflash" && state.success)
    state.lastReflashSeconds = nowSeconds;
  else
    state.lastReflashSeconds = kept.lastVerifiedReflashEnded;
  return state;
}

std::string StateJson(const KeptRecords& kept, bool reflashIncomplete) {
  return "{\"last_run\": " + kept.lastRun +
         ", \"last_verified_reflash\": " + kept.lastVerifiedReflash +
         ", \"reflash_incomplete\": " + (reflashIncomplete ? "true" : "false") + "}\n";
}
