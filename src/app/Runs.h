// The unattended runs: "/C " checks the flash against the image, "/F " programs and verifies it.
#pragma once

[[noreturn]] void RunCheck();
// Returns only after a successful programming and verification.
void RunReflash();
