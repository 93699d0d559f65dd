// The approved image: /SHA256= names the SHA-256 of the only image a run may use, so that a
// damaged or wrong file under the configured name is refused before the card is touched.
#pragma once
#include <string>

// The approved hash that the command line (upper-cased, blank-terminated) names after "/SHA256=",
// as 64 lower-case hexadecimal digits; "" when the switch is not given. A value that is not 64
// hexadecimal digits ending the argument, or a switch given more than once, sets why (the
// message that refuses the run) and returns "".
std::string ApprovedSha256(const std::string& cmdLine, std::string& why);
// Ends the program (status 2) when a hash was approved and the loaded image has another one,
// naming both (12 digits each). Called right after the image is loaded and hashed.
void RefuseUnapprovedImage();
