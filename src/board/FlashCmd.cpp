// Byte sequences of the flash commands, each in its own closed frame except the page program,
// which spans five chained transactions with the flash selected throughout.
#include "board/FlashCmd.h"

#include <string>

#include "board/Board.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/Text.h"

namespace {
void Send(int32_t* buf, int32_t writeCount, int32_t readCount, int32_t keep) {
  PrgSpi_Xfer(writeCount, readCount, keep, buf);
}

// Polls the busy bit at most limit + 1 times; reports a time-out only to the user.
void WaitReady(int32_t limit, const char* timeoutMessage) {
  for (int32_t n = 0; n <= limit; ++n)
    if ((PrgSpi_RdSta() & 1) == 0) return;
  ErrMsgBeep(timeoutMessage);
}
}  // namespace

void SplitAddr(int32_t value, int32_t& b0, int32_t& b1, int32_t& b2, int32_t& b3) {
  uint32_t v = static_cast<uint32_t>(value);
  b0 = static_cast<int32_t>(v & 0xFF);
  b1 = static_cast<int32_t>((v >> 8) & 0xFF);
  b2 = static_cast<int32_t>((v >> 16) & 0xFF);
  b3 = static_cast<int32_t>((v >> 24) & 0xFF);
}

void PrgSpi_RdId(int32_t& mfr, int32_t& type, int32_t& cap) {
  int32_t buf[4] = {0x9F};
  Send(buf, 1, 3, 0);
  mfr = buf[0];
  type = buf[1];
  cap = buf[2];
}

void PrgSpi_WrEn() {
  int32_t buf[1] = {0x06};
  Send(buf, 1, 0, 0);
}

int32_t PrgSpi_RdSta() {
  int32_t buf[1] = {0x05};
  Send(buf, 1, 1, 0);
  return buf[0];
}

void PrgSpi_WrSta(int32_t value) {
  PrgSpi_WrEn();
  int32_t buf[2] = {0x01, value};
  Send(buf, 2, 0, 0);
  WaitReady(kPollWrSta, "PrgSpi_WrSta time out!");
}

void PrgSpi_RdData(int32_t addr, int32_t& count, int32_t* buf) {
  int32_t b0, b1, b2, b3;
  SplitAddr(addr, b0, b1, b2, b3);
  buf[0] = 0x03;
  buf[1] = b2;
  buf[2] = b1;
  buf[3] = b0;
  int32_t writeCount = 4;
  PrgSpi_Xfer(writeCount, count, 0, buf);
}

void PrgSpi_WrByte(int32_t addr, int32_t value) {
  PrgSpi_WrEn();
  int32_t b0, b1, b2, b3;
  SplitAddr(addr, b0, b1, b2, b3);
  int32_t buf[5] = {0x02, b2, b1, b0, value};
  Send(buf, 5, 0, 0);
  WaitReady(kPollWrByte, "PrgSpi_WrByte time out!");
}

void PrgSpi_WrPg(int32_t addr, int32_t* page) {
  PrgSpi_WrEn();
  if (addr == kWrPgTraceAddr) {
    Con().PrintLn(Hex(static_cast<uint32_t>(addr), 6));
    for (int i = 0; i <= 255; ++i) Con().Print(Hex(static_cast<uint32_t>(page[i]) & 0xFF, 2) + " ");
    PressAnyKey();
  }
  int32_t b0, b1, b2, b3;
  SplitAddr(addr, b0, b1, b2, b3);
  for (int i = 255; i >= 0; --i) page[i + 4] = page[i];
  page[0] = 0x02;
  page[1] = b2;
  page[2] = b1;
  page[3] = b0;
  Send(page, 20, 0, 1);
  for (int k = 0; k <= 3; ++k) {
    for (int j = 0; j < 60; ++j) page[j] = page[20 + 60 * k + j];
    Send(page, 60, 0, k < 3 ? 1 : 0);
  }
  WaitReady(kPollWrPg, "PrgSpi_WrPg time out!");
}

void PrgSpi_Erase(int32_t addr) {
  PrgSpi_WrEn();
  int32_t b0, b1, b2, b3;
  SplitAddr(addr, b0, b1, b2, b3);
  int32_t buf[4] = {0xD8, b2, b1, b0};
  Send(buf, 4, 0, 0);
  WaitReady(kPollErase, "PrgSpi_Erase time out!");
}

bool ValidFlashId(int32_t mfr, int32_t type, int32_t cap) {
  static constexpr int32_t kAccepted[][3] = {
      {0x20, 0x20, 0x16}, {0x20, 0xBA, 0x18}, {0xEF, 0x40, 0x16}};
  for (const auto& id : kAccepted)
    if (mfr == id[0] && type == id[1] && cap == id[2]) return true;
  return false;
}
