// What the run's record and the card's history add to a run: the ended record built and
// appended (the history growing past its bound and trimmed in place as in the field), the
// started record synced to the disk, the one append that trims a full history, and /HISTORY
// reading a full one. The target is under 5 ms a run. The history lies in the folder the
// benchmark is started in (a disk, for the sync to mean what it means on a service PC).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/RunRecord.h"
#include "console/ProgramEnd.h"
#include "files/History.h"

namespace {
namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string folder = [] {
    const fs::path dir = fs::current_path() / "record_cost_bench";
    fs::create_directories(dir);
    return dir.string();
  }();
  return folder;
}

void Begin(const char* switches) {
  const char* argv[] = {"QelBas_SPI", switches, nullptr};
  BeginRunRecord(2, argv, Folder());
  Outcome() = RunOutcome{};
  Outcome().command = switches;
  Outcome().job = true;
  Outcome().status = kStatusDone;
  Outcome().done = "flash verified";
  Outcome().log = "QelBas_SPI.log";
}

// A history at its bound: full of check records.
void FillHistory() {
  const std::string path = HistoryPath();
  fs::remove(path);
  Begin("/C");
  const std::string line = EndedRecord(ProgramEnd(kStatusDone, {})) + "\n";
  std::string bytes;
  while (static_cast<off_t>(bytes.size() + line.size()) <= kHistoryBound) bytes += line;
  std::ofstream(path, std::ios::binary) << bytes;
}

void EndedRecordAppended(benchmark::State& state) {
  Begin("/C");
  fs::remove(HistoryPath());
  for (auto _ : state) AppendEndedRecord(ProgramEnd(kStatusDone, {}));
  state.counters["history_bytes"] = static_cast<double>(fs::file_size(HistoryPath()));
}
BENCHMARK(EndedRecordAppended)->Unit(benchmark::kMillisecond)->Iterations(20000);

void StartedRecordSynced(benchmark::State& state) {
  Begin("/F");
  fs::remove(HistoryPath());
  for (auto _ : state) AppendStartedRecord();
}
BENCHMARK(StartedRecordSynced)->Unit(benchmark::kMillisecond)->Iterations(200);

// Timed by hand around the append alone: the history is filled again before each.
void AppendThatTrimsAFullHistory(benchmark::State& state) {
  for (auto _ : state) {
    FillHistory();
    const auto start = std::chrono::steady_clock::now();
    AppendEndedRecord(ProgramEnd(kStatusDone, {}));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(AppendThatTrimsAFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseManualTime();

void HistoryOfAFullFile(benchmark::State& state) {
  FillHistory();
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(HistoryReport(HistoryPath(), false, text));
}
BENCHMARK(HistoryOfAFullFile)->Unit(benchmark::kMillisecond)->Iterations(50);
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
  return 0;
}
