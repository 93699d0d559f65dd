// The exact-name file test. The system was built for a case-insensitive file system: a name
// matches a plain, non-hidden file whose name equals its last component ignoring the case of
// a to z. Where the file is found under another case, opens must use the name found.
#pragma once
#include <string>

bool FileExists(const std::string& name);
// The name as found on disk (folder part kept, last component as the directory lists it);
// the name unchanged when no such file exists.
std::string ResolveFileName(const std::string& name);

// The file a run reads for `name` (the configuration, an image). Others may write in the tool's
// folder, so a spelling of the name is not anybody's to choose: whatever stands at the exact name
// is the file (a link that leads nowhere included: it is an error, never a reason to look
// further); failing that, one plain file or link under another case, and only when root or the
// user running made it. Several such files, or one made by another user, are refused, naming
// them. kFound sets `found` (folder part kept); kRefused says why in `why`.
enum class ReadLookup { kFound, kMissing, kRefused };
ReadLookup FindFileToRead(const std::string& name, std::string& found, std::string& why);

// Why an open that refuses links and anything but plain files failed, in the words the messages
// use: what stands in the file's place, or the system's own reason.
std::string OpenRefusal(int error);
