// A program for the port trap's tests: it asks for port access and then uses every form of the
// in/out instructions the trap serves (port in DX or as an immediate; 8, 16 and 32 bits),
// printing what it read. Run only through qelbas_porttrap, never on a real bus.
//   porttrap_probe int80   makes two system calls in the 32-bit convention (int 0x80, which a
//                          64-bit program may use too) and prints their results: ioperm (101),
//                          which the trap answers with 0, and prctl(PR_GET_DUMPABLE) (172, the
//                          64-bit convention's iopl), which the kernel answers with 1.
#include <sys/io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
long Int80(long nr, long a, long b, long c) {
  long ret;
  asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
  return ret;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "int80") == 0) {
    const int ioperm32 = static_cast<int>(Int80(101, 0x350, 2, 1));
    const int prctl32 = static_cast<int>(Int80(172, 3 /* PR_GET_DUMPABLE */, 0, 0));
    std::printf("ioperm=%d prctl=%d\n", ioperm32, prctl32);
    return 0;
  }
  if (ioperm(0x350, 2, 1) != 0 || iopl(3) != 0) return 100;
  outb(0x03, 0x351);                  // EE: select the FPGA identifier register
  const uint8_t id = inb(0x350);      // EC
  const uint16_t word = inw(0x350);   // 66 ED: 0x350, then 0x351 (nothing answers: FF)
  const uint32_t dword = inl(0x34E);  // ED: 0x34E, 0x34F, 0x350, 0x351
  outw(0x0303, 0x350);                // 66 EF: 0x350, then 0x351
  outl(0x03030303, 0x34E);            // EF
  uint8_t imm = 0x11;
  asm volatile("inb $0x80, %0" : "+a"(imm));    // E4
  asm volatile("outb %0, $0x80" : : "a"(imm));  // E6
  uint16_t immWord = 0;
  asm volatile("inw $0x80, %0" : "=a"(immWord));  // 66 E5
  std::printf("%02x %04x %08x %02x %04x\n", id, word, dword, imm, immWord);
  return 0;
}
