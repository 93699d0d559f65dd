// The exact-name file test. The system was built for a case-insensitive file system: a name
// matches a plain, non-hidden file whose name equals its last component ignoring the case of
// a to z. Where the file is found under another case, opens must use the name found.
#pragma once
#include <string>

bool FileExists(const std::string& name);
// The name as found on disk (folder part kept, last component as the directory lists it);
// the name unchanged when no such file exists.
std::string ResolveFileName(const std::string& name);

// Why an open that refuses links and anything but plain files failed, in the words the messages
// use: what stands in the file's place, or the system's own reason.
std::string OpenRefusal(int error);
