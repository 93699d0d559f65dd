// Byte sequences of the flash commands, each in its own closed frame except the page program,
// which spans five chained transactions with the flash selected throughout.
#include "board/FlashCmd.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "board/Board.h"
#include "board/FlashGeometry.h"
#include "board/FlashParts.h"
#include "console/Console.h"
#include "console/Messages.h"
#include "console/Text.h"

namespace {
void Send(int32_t* buf, int32_t writeCount, int32_t readCount, int32_t keep) {
  PrgSpi_Xfer(writeCount, readCount, keep, buf);
}

// Polls the busy bit at most limit + 1 times (see kPollErase for what that takes on the card);
// reports a time-out only to the user.
void WaitReady(int32_t limit, const char* timeoutMessage) {
  for (int32_t n = 0; n <= limit; ++n)
    if ((PrgSpi_RdSta() & 1) == 0) return;
  ErrMsgBeep(timeoutMessage);
}

// A command that changes the flash or its status register.
struct WriteCommand {
  uint8_t opcode;
  std::optional<int32_t> address;
  std::span<const int32_t> data;
  int32_t pollLimit;
  const char* timeoutMessage;
};

// Write enable, the command's frame, then the bounded busy poll. `whileEnabled` runs between the
// write enable and the frame. A frame longer than one transaction goes out in pieces of at most
// kSpiMaxWrite bytes with the flash kept selected between them, the short piece first: a page
// program is 20 bytes and then four of 60.
void Write(const WriteCommand& cmd, const std::function<void()>& whileEnabled = {}) {
  PrgSpi_WrEn();
  if (whileEnabled) whileEnabled();
  std::array<int32_t, 4 + kFlashPageSize> frame;
  size_t length = 0;
  frame[length++] = cmd.opcode;
  if (cmd.address)
    for (int32_t b : SplitAddr(*cmd.address)) frame[length++] = b;
  for (int32_t b : cmd.data) frame[length++] = b;
  size_t sent = 0;
  size_t piece = (length - 1) % kSpiMaxWrite + 1;
  while (sent < length) {
    const bool last = sent + piece == length;
    Send(frame.data() + sent, static_cast<int32_t>(piece), 0,
         last ? kSpiEndFrame : kSpiKeepSelected);
    sent += piece;
    piece = kSpiMaxWrite;
  }
  WaitReady(cmd.pollLimit, cmd.timeoutMessage);
}
}  // namespace

std::array<int32_t, 3> SplitAddr(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return {static_cast<int32_t>((v >> 16) & 0xFF), static_cast<int32_t>((v >> 8) & 0xFF),
          static_cast<int32_t>(v & 0xFF)};
}

void PrgSpi_RdId(int32_t& mfr, int32_t& type, int32_t& cap) {
  int32_t buf[4] = {SpiOp::kReadId};
  Send(buf, 1, 3, kSpiEndFrame);
  mfr = buf[0];
  type = buf[1];
  cap = buf[2];
}

void PrgSpi_WrEn() {
  int32_t buf[1] = {SpiOp::kWriteEnable};
  Send(buf, 1, 0, kSpiEndFrame);
}

int32_t PrgSpi_RdSta() {
  int32_t buf[1] = {SpiOp::kReadStatus};
  Send(buf, 1, 1, kSpiEndFrame);
  return buf[0];
}

void PrgSpi_WrSta(int32_t value) {
  const int32_t data[] = {value};
  Write({SpiOp::kWriteStatus, std::nullopt, data, kPollWrSta, "PrgSpi_WrSta time out!"});
}

void PrgSpi_RdData(int32_t addr, int32_t& count, int32_t* buf) {
  const auto address = SplitAddr(addr);
  buf[0] = SpiOp::kRead;
  std::copy(address.begin(), address.end(), buf + 1);
  int32_t writeCount = 4;
  PrgSpi_Xfer(writeCount, count, kSpiEndFrame, buf);
}

void PrgSpi_WrByte(int32_t addr, int32_t value) {
  const int32_t data[] = {value};
  Write({SpiOp::kPageProgram, addr, data, kPollWrByte, "PrgSpi_WrByte time out!"});
}

void PrgSpi_WrPg(int32_t addr, const int32_t* page) {
  auto trace = [&] {
    if (addr != kWrPgTraceAddr) return;
    Con().PrintLn(Hex(static_cast<uint32_t>(addr), 6));
    for (int i = 0; i < kFlashPageSize; ++i)
      Con().Print(Hex(static_cast<uint32_t>(page[i]) & 0xFF, 2) + " ");
    PressAnyKey();
  };
  Write({SpiOp::kPageProgram, addr, std::span(page, kFlashPageSize), kPollWrPg,
         "PrgSpi_WrPg time out!"},
        trace);
}

void PrgSpi_Erase(int32_t addr) {
  Write({SpiOp::kSectorErase, addr, {}, kPollErase, "PrgSpi_Erase time out!"});
}

bool ValidFlashId(int32_t mfr, int32_t type, int32_t cap) {
  return std::ranges::any_of(kAcceptedFlash, [&](const FlashPart& part) {
    return mfr == part.manufacturer && type == part.memoryType && cap == part.capacity;
  });
}
