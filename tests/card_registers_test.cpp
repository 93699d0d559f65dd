// The card's register map held to the numbers of the card's documentation. The tool drives the
// card and the emulator answers it from the one header, so a wrong value there would fool both
// alike and pass every test that runs the tool against the emulator: here each value is written
// out as the documentation gives it.
#include "board/CardRegisters.h"

#include <gtest/gtest.h>

#include "board/Board.h"

TEST(CardRegisters, AreTheDocumentedOnes) {
  // The register window: data port 0x350, register select port 0x351, nothing else.
  EXPECT_EQ(kCardBasePort, 0x350);
  EXPECT_EQ(kCardSelectPort, 0x351);
  EXPECT_EQ(kCardPortCount, 2);
  // The registers: SPI control 0x15, SPI data 0x14, the FPGA design identifier 3.
  EXPECT_EQ(kSpiCtrlReg, 0x15);
  EXPECT_EQ(kSpiDataReg, 0x14);
  EXPECT_EQ(FpgaIdReg, 3);
  // The SPI control values: 0xA5 selects the flash, 0x01 releases it.
  EXPECT_EQ(SpiCsOn, 0xA5);
  EXPECT_EQ(SpiCsOff, 0x01);
  // The XT bus reset port: 0xFF asserts the line, 0 releases it.
  EXPECT_EQ(XtResetPort, 0x2A4);
  EXPECT_EQ(kXtResetAssert, 0xFF);
  EXPECT_EQ(kXtResetRelease, 0x00);
  // The port map start-up sets.
  const BoardPortMap map;
  EXPECT_EQ(map.BaseAddr, 0x350);
  EXPECT_EQ(map.SpiCtrlReg, 0x15);
  EXPECT_EQ(map.SpiDataReg, 0x14);
}
