// The approved image's hash, read from the command line itself: hexadecimal digits only, so the
// value can neither name a file nor hold a switch.
#include "app/Approval.h"

#include "console/Messages.h"
#include "console/ProgramEnd.h"
#include "image/Jic.h"

namespace {
constexpr const char kSwitch[] = "/SHA256";
constexpr size_t kDigits = 64;
}  // namespace

std::string ApprovedSha256(const std::string& cmdLine, std::string& why) {
  // Cleared first, so that an empty result with an empty why means no switch, and one with a text
  // means a refusal.
  why.clear();
  const size_t at = cmdLine.find(kSwitch);
  if (at == std::string::npos) return {};
  if (cmdLine.find(kSwitch, at + 1) != std::string::npos) {
    why = " Fatal error! /SHA256= given more than once";
    return {};
  }
  // sizeof counts the closing NUL: 8 - 1 = 7 steps p past the switch to where '=' must stand.
  size_t p = at + sizeof kSwitch - 1;
  std::string value;
  if (p < cmdLine.size() && cmdLine[p] == '=') {
    for (++p; p < cmdLine.size() && cmdLine[p] != ' '; ++p) value += cmdLine[p];
  }
  // A missing '=' leaves value empty, which fails here; the loop accepts only upper-case letters,
  // as the line arrives upper-cased.
  bool hex = value.size() == kDigits;
  for (char& c : value) {
    if (c >= 'A' && c <= 'F')
      c = static_cast<char>(c - 'A' + 'a');
    else if (!(c >= '0' && c <= '9'))
      hex = false;
  }
  if (!hex) {
    why = " Fatal error! /SHA256= takes the image's SHA-256: 64 hexadecimal digits";
    return {};
  }
  return value;
}

void RefuseUnapprovedImage() {
  RunOutcome& run = Outcome();
  if (run.approvedSha256.empty() || run.approvedSha256 == ImageSha256) return;
  // Set before the call that ends the program, so that the ended record can report
  // image_not_approved.
  run.imageNotApproved = true;
  FatalStartError(" Fatal error! Image not approved: sha256 " + ImageSha256.substr(0, 12) +
                  ", approved " + run.approvedSha256.substr(0, 12));
}
