// The unattended runs: "/C " checks the flash against the image, "/F " programs and verifies it.
#pragma once

[[noreturn]] void RunCheck();
// "/PLAN": says what a reflash with the same switches would do and why, having read the card and
// compared its flash with the image, and writes nothing: no log, no marker, no bus reset, no
// status register.
[[noreturn]] void RunPlan();
// Returns only after a successful programming and verification.
void RunReflash();
