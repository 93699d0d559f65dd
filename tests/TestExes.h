// Which executables the tests run: this build's, or those the environment names (absolute paths),
// so that the same end-to-end tests run against the shipped (static, per-architecture) ones:
//   QELBAS_TEST_EXE_DIR   a folder holding QelBas_SPI, QelBas_SPI_sim, mkjic and qelbas_porttrap
//   QELBAS_TEST_PORTTRAP  the port trap alone (e.g. a 64-bit trap on 32-bit programs)
//   QELBAS_TEST_PROBE     the port trap's test program (built for the trap's architecture)
#pragma once
#include <cstdlib>
#include <string>

inline std::string TestExe(const std::string& name, const char* built) {
  auto named = [](const char* var) {
    const char* v = std::getenv(var);
    return v && *v ? v : nullptr;
  };
  if (name == "qelbas_porttrap" && named("QELBAS_TEST_PORTTRAP"))
    return named("QELBAS_TEST_PORTTRAP");
  if (name == "porttrap_probe")
    return named("QELBAS_TEST_PROBE") ? named("QELBAS_TEST_PROBE") : built;
  if (const char* dir = named("QELBAS_TEST_EXE_DIR")) return std::string(dir) + "/" + name;
  return built;
}
