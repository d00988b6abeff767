// Files only the user may read, on Linux (net/PrivateFiles.h): mode 0600 in
// folders made 0700.
#include "PrivateFiles.h"

#include "Tls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

namespace {

// Takes the error code as an argument because the cleanup before a throw can overwrite errno.
[[noreturn]] void raiseErrno(const std::string &what, int code)
{
    throw TlsError(what + ": " + std::strerror(code));
}

std::string folderOf(const std::string &path)
{
    // "a/b" gives "a" and "b" gives ".". "/b" needs its own case: cutting at position 0 would give
    // an empty name instead of the root.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `folder` and its missing parents, 0700.
void makeFolder(const std::string &folder)
{
    struct stat info {};
    // The recursion ends at the nearest ancestor that exists. stat follows links, so a link to a
    // folder counts as that folder.
    if (folder.empty() || ::stat(folder.c_str(), &info) == 0)
        return;
    makeFolder(folderOf(folder));
    // EEXIST counts as success: another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        raiseErrno("cannot make " + folder, errno);
}

} // namespace

void writeAtomically(const std::string &path, const std::string &bytes)
{
    makeFolder(folderOf(path));
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        raiseErrno("cannot write " + temporary, errno);
    // Mode 0600 whatever the umask, and whatever the file had before.
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so each pass goes on from what is done.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept before close and unlink, which may change errno.
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            raiseErrno("cannot write " + temporary, code);
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        raiseErrno("cannot write " + temporary, code);
    }
    // rename swaps the name in one step, so a reader opening the path finds either the old
    // contents or the new.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        raiseErrno("cannot rename " + temporary + " to " + path, code);
    }
}

std::string readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseErrno("cannot read " + path, errno);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            raiseErrno("cannot read " + path, code);
        }
        // Zero means end of file; an empty file gives an empty string.
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool exists(const std::string &path)
{
    struct stat info {};
    // lstat does not follow a link, so a broken one is found too.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace net
