#pragma once

// Files that hold what only the user may read (the room's key, the pinned
// rooms), written so that a crash never leaves half of one: through a
// temporary file in the same folder, renamed over the old one; the folder
// and its missing parents are made when missing. Only the user may read the
// file and enter the folders made:
// - Linux (PrivateFilesPosix.cpp): mode 0600 whatever the umask, folders 0700.
// - Windows (PrivateFilesWindows.cpp): the file and the folders made have an
//   access list of their own, inherited from nothing, that lets the user
//   alone in (what 0600 and 0700 say there). Paths are UTF-8.
// Every failure throws TlsError with the file's name and the reason.

#include <string>

namespace net {

void writeAtomically(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
// Something is at `path` (a symbolic link counts, even a broken one).
bool exists(const std::string &path);

} // namespace net
