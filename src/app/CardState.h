// The card's state as fleet tools read it, without touching the card: a Prometheus textfile
// (node_exporter's textfile collector), brought up to date after every check and reflash, and
// the JSON object of the read-only /STATE run that Ansible's local fact qelbas_spi prints.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The textfile's name, in the card's state folder (files/StateFolder.h).
inline constexpr const char* kCardStateFile = "QelBas_SPI.prom";
// The folder of the card's executable (QelBas_SPI); the emulator keeps its state only where
// QELBAS_SIM_STATE names a folder.
inline constexpr const char* kCardStateFolder = "/var/lib/qelbas-spi";

// What the textfile says.
struct CardState {
  std::string version;           // the tool's version, e.g. "1.5.0"
  std::string run;               // the last run: "check" or "reflash"
  bool success = false;          // it passed
  int64_t endedSeconds = 0;      // when it ended, in seconds since 1970 (UTC)
  std::optional<int> cardDesign; // the design the card reported; none when not read
  bool reflashIncomplete = false;  // a reflash began and has not been verified since
  // When the last verified reflash ended, in seconds since 1970; none when not known.
  std::optional<int64_t> lastReflashSeconds;
};

// The textfile's content: HELP and TYPE lines, no timestamps.
std::string CardStateText(const CardState& state);

// The records the run history keeps, as the JSON objects it holds ("null" for none), and when
// the last verified reflash ended.
struct KeptRecords {
  std::string lastRun = "null";
  std::string lastVerifiedReflash = "null";
  std::optional<int64_t> lastVerifiedReflashEnded;
};
// Reads them from the history in the executable's folder `folder`, through the safe open only.
KeptRecords ReadKeptRecords(const std::string& folder);

// The state after this process's check or reflash (Outcome() and the card's last answer);
// `kept` gives what the history knows of earlier runs. Nothing when the run asked no check or
// reflash of the card.
std::optional<CardState> StateAfterRun(int status, int64_t nowSeconds, const std::string& version,
                                       const KeptRecords& kept);

// The /STATE run's output: one JSON object, {"last_run": ..., "last_verified_reflash": ...,
// "reflash_incomplete": true|false}, ended by a line feed.
std::string StateJson(const KeptRecords& kept, bool reflashIncomplete);
