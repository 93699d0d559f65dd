// The chip's command decoder, write-enable and protection rules and its program/erase cycles.
#include "sim/SpiFlash.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "board/FlashParts.h"

namespace sim {
namespace {

// The chip's address arithmetic is unsigned; the sizes are the tool's own.
constexpr uint32_t kPageSize = kFlashPageSize;
constexpr uint32_t kSectorSize = kFlashSectorSize;

}  // namespace

SpiFlash::SpiFlash(const ChipModel& chip, uint8_t* memory, SimCounters& counters)
    : chip_(chip), memory_(memory), mask_(chip.size - 1), counters_(counters) {}

void SpiFlash::AddStuckCell(uint32_t address) {
  address &= mask_;
  stuck_.insert(std::upper_bound(stuck_.begin(), stuck_.end(), address), address);
  memory_[address] = 0xFF;
}

void SpiFlash::Select() {
  phase_ = Phase::kOpcode;
  bytes_ = 0;
}

uint8_t SpiFlash::Exchange(uint8_t mosi, bool driven, uint64_t now) {
  ++bytes_;
  uint8_t out = 0xFF;
  switch (phase_) {
    case Phase::kOpcode:
      opcode_ = mosi;
      Settle(now);
      // While a cycle runs the chip answers only the status read.
      if (busy_ && mosi != SpiOp::kReadStatus) {
        Error();
        phase_ = Phase::kIgnored;
        break;
      }
      addressBytes_ = 0;
      address_ = 0;
      switch (mosi) {
        case SpiOp::kWriteEnable:
        case SpiOp::kWriteDisable:
          phase_ = Phase::kTrailing;
          break;
        case SpiOp::kReadStatus:
          phase_ = Phase::kStatusOut;
          break;
        case SpiOp::kReadId:
          phase_ = Phase::kIdOut;
          break;
        case SpiOp::kRead:
          phase_ = Phase::kAddress;
          afterAddress_ = Phase::kReadData;
          break;
        case SpiOp::kPageProgram:
          phase_ = Phase::kAddress;
          afterAddress_ = Phase::kProgramData;
          dataBytes_ = 0;
          pageBuffer_.fill(0xFF);
          break;
        case SpiOp::kSectorErase:
          phase_ = Phase::kAddress;
          afterAddress_ = Phase::kTrailing;
          break;
        case SpiOp::kWriteStatus:
          phase_ = Phase::kStatusValue;
          break;
        default:
          Error();
          phase_ = Phase::kIgnored;
          break;
      }
      break;
    case Phase::kIgnored:
    case Phase::kTrailing:
      break;
    case Phase::kAddress:
      if (!driven) Error();
      address_ = (address_ << 8) | mosi;
      if (++addressBytes_ == 3) {
        address_ &= mask_;
        phase_ = afterAddress_;
      }
      break;
    case Phase::kReadData:
      out = memory_[address_];
      address_ = (address_ + 1) & mask_;
      break;
    case Phase::kStatusOut:
      out = Status(now);
      break;
    case Phase::kIdOut: {
      // Bytes past the three id bytes are not modelled: the line stays released.
      const uint32_t index = bytes_ - 2;
      if (index < 3) out = static_cast<uint8_t>(chip_.jedecId >> (8 * (2 - index)));
      break;
    }
    case Phase::kProgramData:
      if (!driven) Error();
      // The page buffer wraps inside the page, so past a page only its last page of bytes remains.
      pageBuffer_[(address_ + dataBytes_) & (kPageSize - 1)] = mosi;
      ++dataBytes_;
      break;
    case Phase::kStatusValue:
      if (!driven) Error();
      pendingStatus_ = mosi;
      phase_ = Phase::kTrailing;
      break;
  }
  return out;
}

bool SpiFlash::RefuseWrite(bool countOk) {
  if (!countOk || !(status_ & kStatusWel)) {
    Error();
    return true;
  }
  return false;
}

void SpiFlash::Deselect(uint64_t now) {
  const Phase phase = phase_;
  phase_ = Phase::kIgnored;
  if (bytes_ == 0 || phase == Phase::kIgnored) return;
  switch (opcode_) {
    case SpiOp::kWriteEnable:
    case SpiOp::kWriteDisable:
      if (bytes_ != 1) {
        Error();
      } else if (opcode_ == SpiOp::kWriteEnable) {
        status_ |= kStatusWel;
      } else {
        status_ &= ~kStatusWel;
      }
      break;
    case SpiOp::kRead:
      if (bytes_ < 4) Error();  // released before the address was complete: nothing read
      break;
    case SpiOp::kWriteStatus:
      if (RefuseWrite(bytes_ == 2)) break;
      StartCycle(Pending::kStatusWrite, chip_.statusWriteUs, now);
      break;
    case SpiOp::kPageProgram: {
      if (RefuseWrite(bytes_ >= 5)) break;
      const uint32_t page = address_ & ~(kPageSize - 1);
      if (ProtectedByStatus(chip_, status_).Overlaps(page, page + kPageSize)) {
        Error();  // a protected page is not programmed; WEL stays set
        break;
      }
      pendingAddress_ = page;
      ++counters_.pagePrograms;
      StartCycle(Pending::kProgram, chip_.pageProgramUs, now);
      break;
    }
    case SpiOp::kSectorErase: {
      if (RefuseWrite(bytes_ == 4)) break;
      const uint32_t sector = address_ & ~(kSectorSize - 1);
      if (ProtectedByStatus(chip_, status_).Overlaps(sector, sector + kSectorSize)) {
        Error();
        break;
      }
      pendingAddress_ = sector;
      ++counters_.sectorErases;
      StartCycle(Pending::kErase, chip_.sectorEraseUs, now);
      break;
    }
    default:  // RDSR, RDID: nothing to act on
      break;
  }
}

void SpiFlash::StartCycle(Pending what, uint32_t durationUs, uint64_t now) {
  pending_ = what;
  busy_ = true;
  busyUntil_ = neverFinishes_ ? std::numeric_limits<uint64_t>::max() : now + durationUs;
  // The array changes as the cycle starts: the chip keeps its own power and finishes a cycle it
  // has begun whatever becomes of the program, so a program that dies (even killed) leaves the
  // flash as the card's chip would. Nothing can read the array before the busy time is over.
  if (!neverFinishes_) ApplyArray();
}

void SpiFlash::ApplyArray() {
  switch (pending_) {
    case Pending::kProgram: {
      uint8_t* page = memory_ + pendingAddress_;
      for (uint32_t i = 0; i < kPageSize; ++i) page[i] &= pageBuffer_[i];
      ApplyStuck(pendingAddress_, pendingAddress_ + kPageSize);
      break;
    }
    case Pending::kErase:
      std::memset(memory_ + pendingAddress_, 0xFF, kSectorSize);
      break;
    case Pending::kStatusWrite:
    case Pending::kNone:
      break;
  }
}

void SpiFlash::Complete() {
  switch (pending_) {
    case Pending::kProgram:
    case Pending::kErase:
      break;  // the array changed when the cycle started
    case Pending::kStatusWrite:
      status_ = static_cast<uint8_t>((status_ & ~chip_.statusWritable) |
                                     (pendingStatus_ & chip_.statusWritable));
      break;
    case Pending::kNone:
      break;
  }
  pending_ = Pending::kNone;
  busy_ = false;
  status_ &= ~kStatusWel;  // every write-type cycle ends with the latch reset
}

void SpiFlash::ApplyStuck(uint32_t begin, uint32_t end) {
  for (auto it = std::lower_bound(stuck_.begin(), stuck_.end(), begin);
       it != stuck_.end() && *it < end; ++it) {
    memory_[*it] = 0xFF;
  }
}

}  // namespace sim
