// Reflash and check of a 2 MB image on the emulated card, one chip at a time, through the same
// loader, programming and verification code a user's run goes through, with the virtual console
// in place of the terminal.
//
// For every run the table shows the card time the emulator models against the physical limit:
// the chip's own busy time for the image (sector erases, page programs, the two status writes)
// plus one bus cycle for every image byte that crosses the bus. It also shows the port accesses
// per image byte and how much host CPU the emulation takes per modelled second.
//
// Run: cmake -S . -B build-bench -G Ninja -DQELBAS_BENCH=ON -DQELBAS_TESTS=OFF &&
//      cmake --build build-bench --target qelbas_bench && build-bench/bench/qelbas_bench
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/FlashParts.h"
#include "console/Messages.h"
#include "flash/Program.h"
#include "flash/Verify.h"
#include "image/Config.h"
#include "image/Jic.h"
#include "sim/SimCard.h"
#include "support/VirtualConsole.h"
#include "BenchImage.h"

namespace {

constexpr double kReflashTarget = 1.10;
constexpr double kCheckTarget = 1.25;
constexpr double kCpuTargetPercent = 2.0;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

uint64_t Accesses(const sim::SimCounters& c) {
  return c.portReads + c.portWrites;
}

// The 2 MB image, written once to a temporary file and loaded through the tool's loader.
struct LoadedImage {
  LoadedImage() {
    std::vector<uint8_t> bytes = MakeJic(BenchImageLayout());
    if (bytes.size() > static_cast<size_t>(kImageBufferSize))
      throw std::runtime_error("benchmark image does not fit the image buffer");
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelbas_bench_XXXXXX").string();
    folder = mkdtemp(tmpl.data());
    const std::string path = folder + "/Base_3A.jic";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fileBytes = bytes.size();
    // The tool's folder for the runs: the marker of the reflash they begin goes there, and with
    // it when the benchmark ends.
    ExeFolder = folder;
    FpgaPath.clear();
    FpgaFileName = "Base_3A.jic";
    RbfID = RbfIdFromName(FpgaFileName);
    InitImageBuffer();
    PrgSpi_LoadJIC(path, ImageBuffer, ImageLength, ImageStart, FpgaFileDate);
  }
  ~LoadedImage() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  size_t fileBytes = 0;
};

// The console and card of one run. The console is installed for the rig's lifetime.
struct Rig {
  explicit Rig(uint32_t jedecId) : chip(sim::DescribeChip(jedecId)) {
    SetConsole(&con);
    ResetConsoleToolkit();
    InitBitRevTable();
    flash.assign(chip.size, 0x00);  // old content everywhere: every sector needs its erase
    sim::SimCardConfig config;
    config.jedecId = jedecId;
    card = std::make_unique<sim::SimCard>(config, flash.data());
    SetPorts(card.get());
  }
  ~Rig() { SetPorts(nullptr); }

  // The flash as programming leaves it, written directly (a card programmed earlier).
  void Preprogram() {
    for (int32_t k = 0; k < ImageLength; ++k)
      flash[k] = static_cast<uint8_t>(BitRevTable[ImageBuffer[ImageStart + k]]);
    sim::SimCardConfig config;
    config.jedecId = chip.jedecId;
    card = std::make_unique<sim::SimCard>(config, flash.data());
    SetPorts(card.get());
  }

  sim::ChipModel chip;
  VirtualConsole con;
  std::vector<uint8_t> flash;
  std::unique_ptr<sim::SimCard> card;
};

struct Outcome {
  std::string chip;
  std::string run;
  double modelledUs = 0;
  double limitUs = 0;
  double target = 0;
  double progAccessesPerByte = 0;  // 0: no programming in this run
  double verifyAccessesPerByte = 0;
  double cpuSeconds = 0;
};
std::map<std::string, Outcome> outcomes;  // by chip and run; repetitions keep the least CPU

void Record(const std::string& name, Outcome o) {
  auto it = outcomes.find(name);
  if (it == outcomes.end() || o.cpuSeconds < it->second.cpuSeconds) outcomes[name] = o;
}

std::string ChipName(uint32_t jedecId) {
  char s[8];
  std::snprintf(s, sizeof s, "%06X", static_cast<unsigned>(jedecId));
  return s;
}

void PublishCounters(benchmark::State& state, const Outcome& o) {
  state.counters["modelled_s"] = o.modelledUs / 1e6;
  state.counters["limit_s"] = o.limitUs / 1e6;
  state.counters["ratio"] = o.modelledUs / o.limitUs;
  if (o.progAccessesPerByte > 0) state.counters["prog_acc_per_byte"] = o.progAccessesPerByte;
  state.counters["verify_acc_per_byte"] = o.verifyAccessesPerByte;
  state.counters["cpu_pct_of_modelled"] = 100.0 * o.cpuSeconds / (o.modelledUs / 1e6);
}

// Program then verify, as a reflash run does.
void BM_Reflash(benchmark::State& state, uint32_t jedecId) {
  static LoadedImage image;
  Outcome o;
  for (auto _ : state) {
    Rig rig(jedecId);
    const double cpu0 = ProcessCpuSeconds();
    const int32_t programError = PrgFlash(kRunAlways, kOnScreen, kNotLogged);
    const sim::SimCounters afterProg = rig.card->Counters();
    if (programError != 0) state.SkipWithError("programming failed");
    const int32_t checkError = ChkFlash(kRunAlways, kOnScreen, kNotLogged);
    const double cpu1 = ProcessCpuSeconds();
    if (checkError != 0) state.SkipWithError("verification found mismatches");
    const sim::SimCounters& c = rig.card->Counters();
    const sim::ChipModel& chip = rig.chip;
    const uint64_t bytes = static_cast<uint64_t>(ImageLength);
    const uint64_t pages = (bytes + kFlashPageSize - 1) / kFlashPageSize;
    const uint64_t sectors = (bytes + kFlashSectorSize - 1) / kFlashSectorSize;
    if (c.pagePrograms != pages || c.sectorErases != sectors || c.protocolErrors != 0)
      state.SkipWithError("the card saw another command sequence than the image needs");
    o.chip = ChipName(jedecId);
    o.run = "reflash + check";
    o.modelledUs = static_cast<double>(rig.card->ModelledUs());
    o.limitUs = static_cast<double>(sectors * chip.sectorEraseUs + pages * chip.pageProgramUs +
                                    2 * chip.statusWriteUs + bytes + bytes);
    o.target = kReflashTarget;
    o.progAccessesPerByte = static_cast<double>(Accesses(afterProg)) / bytes;
    o.verifyAccessesPerByte = static_cast<double>(Accesses(c) - Accesses(afterProg)) / bytes;
    o.cpuSeconds = cpu1 - cpu0;
    PublishCounters(state, o);
  }
  Record(o.chip + (o.run == "check" ? " 2" : " 1"), o);
}

// A check alone of a card that holds the image.
void BM_Check(benchmark::State& state, uint32_t jedecId) {
  static LoadedImage image;
  Outcome o;
  for (auto _ : state) {
    Rig rig(jedecId);
    rig.Preprogram();
    const double cpu0 = ProcessCpuSeconds();
    const int32_t checkError = ChkFlash(kRunAlways, kOnScreen, kNotLogged);
    const double cpu1 = ProcessCpuSeconds();
    if (checkError != 0) state.SkipWithError("verification found mismatches");
    const uint64_t bytes = static_cast<uint64_t>(ImageLength);
    o.chip = ChipName(jedecId);
    o.run = "check";
    o.modelledUs = static_cast<double>(rig.card->ModelledUs());
    o.limitUs = static_cast<double>(bytes);
    o.target = kCheckTarget;
    o.verifyAccessesPerByte = static_cast<double>(Accesses(rig.card->Counters())) / bytes;
    o.cpuSeconds = cpu1 - cpu0;
    PublishCounters(state, o);
  }
  Record(o.chip + (o.run == "check" ? " 2" : " 1"), o);
}

std::string Fmt(const char* format, double v) {
  char s[32];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

void PrintTable() {
  if (outcomes.empty()) return;
  std::printf("\nImage window: %d bytes (%d pages, %d sectors)\n\n", ImageLength,
              (ImageLength + kFlashPageSize - 1) / kFlashPageSize,
              (ImageLength + kFlashSectorSize - 1) / kFlashSectorSize);
  std::printf(
      "| Chip | Run | Modelled card time (s) | Physical limit (s) | Ratio | Target | "
      "Port accesses/byte, program | Port accesses/byte, verify | Host CPU (s) | "
      "Host CPU / modelled time |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& [name, o] : outcomes) {
    const double ratio = o.modelledUs / o.limitUs;
    const double cpuPct = 100.0 * o.cpuSeconds / (o.modelledUs / 1e6);
    std::printf("| %s | %s | %s | %s | %s %s | ≤ %s | %s | %s | %s | %s %% %s |\n", o.chip.c_str(),
                o.run.c_str(), Fmt("%.3f", o.modelledUs / 1e6).c_str(),
                Fmt("%.3f", o.limitUs / 1e6).c_str(), Fmt("%.3f", ratio).c_str(),
                ratio <= o.target ? "ok" : "MISSED", Fmt("%.2f", o.target).c_str(),
                o.progAccessesPerByte > 0 ? Fmt("%.3f", o.progAccessesPerByte).c_str() : "–",
                Fmt("%.3f", o.verifyAccessesPerByte).c_str(), Fmt("%.3f", o.cpuSeconds).c_str(),
                Fmt("%.2f", cpuPct).c_str(), cpuPct < kCpuTargetPercent ? "ok" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const FlashPart& part : kAcceptedFlash) {
    const uint32_t jedecId = part.Id();
    const std::string chip = ChipName(jedecId);
    benchmark::RegisterBenchmark(("Reflash/" + chip).c_str(), BM_Reflash, jedecId)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Check/" + chip).c_str(), BM_Check, jedecId)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
