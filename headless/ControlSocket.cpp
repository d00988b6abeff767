/*
 * Carries control requests over a Unix socket, with the server's side and the client's side of the
 * exchange. On the server, listen() binds the path and a notifier calls acceptPending, which
 * checks each peer's user and gives it a Request; readRequest gathers bytes until the peer ends
 * its side, and finish writes the reply and drops the Request. The client sends its request, shuts
 * down its sending side and reads until the server closes. Requests are read without blocking the
 * event loop, while a reply is written blocking, with a time limit.
 */
#include "ControlSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace headless {

namespace {

constexpr char kFolder[] = "lanchat-server";
constexpr char kServiceFolder[] = "/run/lanchat-server";
// How long a reply may take to be written, and `ctl` waits for one: the
// server answers at once, so only a stuck peer gets this far.
constexpr int kReplyTimeoutSeconds = 5;

std::string systemError(int code) { return std::strerror(code); }

// The first folder of $RUNTIME_DIRECTORY (systemd gives several separated by
// colons when a unit has several).
std::string runtimeDirectory()
{
    const char *value = std::getenv("RUNTIME_DIRECTORY");
    if (!value || !*value)
        return {};
    const std::string folders(value);
    // "/run/a:/run/b" gives "/run/a"; without a colon find returns npos and the whole value is
    // kept.
    return folders.substr(0, folders.find(':'));
}

bool fillAddress(sockaddr_un &address, const std::string &path)
{
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since its NUL must fit as well.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Something listens at `path` now.
bool listening(const std::string &path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by an ended server refuses the connection, which tells it from a live
    // one.
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

void setTimeouts(int fd)
{
    const timeval timeout{kReplyTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has gone an error here instead of a SIGPIPE, which would
        // end the process. send may take only part of the bytes, so the loop goes on from `done`.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// An empty result means that no folder was found or could be made. The runtime directory is not
// created here, only the folder under XDG_RUNTIME_DIR.
std::string serverControlPath()
{
    if (const std::string folder = runtimeDirectory(); !folder.empty())
        return folder + '/' + kControlSocketName;
    const char *user = std::getenv("XDG_RUNTIME_DIR");
    if (!user || !*user)
        return {};
    const std::string folder = std::string(user) + '/' + kFolder;
    // Its own folder, which only this user may enter.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder + '/' + kControlSocketName;
}

std::string clientControlPath()
{
    if (const std::string folder = runtimeDirectory(); !folder.empty())
        return folder + '/' + kControlSocketName;
    if (const char *user = std::getenv("XDG_RUNTIME_DIR"); user && *user) {
        const std::string path = std::string(user) + '/' + kFolder + '/' + kControlSocketName;
        struct stat status {};
        // The user's own server is preferred if its socket file exists, whether or not anything
        // listens there; otherwise the service's path is tried. A shell normally lacks the
        // service's RUNTIME_DIRECTORY, so the fixed folder is the fallback.
        if (::stat(path.c_str(), &status) == 0)
            return path;
    }
    return std::string(kServiceFolder) + '/' + kControlSocketName;
}

UserId effectiveUser() { return ::geteuid(); }

// One accepted connection. m_requests owns it through a unique_ptr, so its address stays the same
// as the vector grows and the notifier's lambda can hold a plain pointer.
struct ControlSocket::Request {
    int fd = -1;
    std::string bytes;
    std::unique_ptr<QSocketNotifier> notifier;
};

ControlSocket::ControlSocket(Handler handler, UserId ownUid, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_ownUid(ownUid)
{
}

ControlSocket::~ControlSocket()
{
    for (const std::unique_ptr<Request> &request : m_requests)
        ::close(request->fd);
    close();
}

// May be called again: m_fd is -1 once closed. The notifier goes before the descriptor, whose
// number could be reused while still watched. Requests already accepted are left open.
void ControlSocket::close()
{
    if (m_fd < 0)
        return;
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

// Returns an empty string on success, else the reason.
std::string ControlSocket::listen(const std::string &path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return "the path is empty or too long for a socket";
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at the path is refused as no socket, even
    // if it points to one.
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode))
            return "something else than a socket is there";
        if (listening(path))
            return "another lanchat-server listens there";
        // Left by a server that ended without removing it.
        ::unlink(path.c_str());
    }
    // Non-blocking, because acceptPending loops until accept4 has nothing more to give and would
    // otherwise hang there.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return systemError(errno);
    // Made 0600 as it is made: nobody else may connect between bind and chmod.
    const mode_t before = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindError = errno;
    ::umask(before);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        // If bind failed, listen was not called and the saved code counts; otherwise errno is
        // listen's. It is read before close can change it.
        const int code = bound != 0 ? bindError : errno;
        ::close(fd);
        return systemError(code);
    }
    m_fd = fd;
    m_path = path;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ControlSocket::acceptPending);
    return {};
}

void ControlSocket::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // The kernel reports the peer's user, so the check does not rest on anything the peer
        // sends.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            !controlPeerAllowed(credentials.uid, m_ownUid)) {
            if (onRefused)
                onRefused(credentials.uid);
            setTimeouts(fd);
            writeAll(fd, "1\nrefused: only the user lanchat-server runs as, or root, may "
                         "give the room orders\n");
            ::close(fd);
            continue;
        }
        auto request = std::make_unique<Request>();
        request->fd = fd;
        request->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Request *raw = request.get();
        connect(request->notifier.get(), &QSocketNotifier::activated, this,
                [this, raw] { readRequest(raw); });
        m_requests.push_back(std::move(request));
    }
}

// Runs each time bytes arrive and keeps them in the Request until the end of input. finish
// destroys the Request, so nothing may use it afterwards.
void ControlSocket::readRequest(Request *request)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(request->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            request->bytes.append(buffer, static_cast<std::size_t>(n));
            // Tested after each append, so the buffer can pass the limit by at most one read of
            // 4096 bytes.
            if (request->bytes.size() > kMaxRequestBytes) {
                finish(request, {false, "the request is too long"});
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // The end of the request (or of the peer): each argument ends with NUL.
    finish(request, answerRequest(request->bytes, m_handler));
}

void ControlSocket::finish(Request *request, const ControlReply &reply)
{
    request->notifier.reset();
    // The reply is small, and `ctl` reads it at once: written whole, with a
    // bound for a peer that does not read.
    const int flags = ::fcntl(request->fd, F_GETFL);
    ::fcntl(request->fd, F_SETFL, flags & ~O_NONBLOCK);
    setTimeouts(request->fd);
    // The format runControlClient expects: "0", LF, text, LF when it was done, and "1" in front
    // when not.
    writeAll(request->fd, std::string(reply.done ? "0" : "1") + '\n' + reply.text + '\n');
    ::close(request->fd);
    std::erase_if(m_requests,
                  [request](const std::unique_ptr<Request> &r) { return r.get() == request; });
}

ControlExchange exchangeControlRequest(const std::string &path, const std::string &request)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return {ControlExchange::BadPath, {}, {}};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Saved first, as close may overwrite errno.
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        return {ControlExchange::Unreachable, systemError(code), {}};
    }
    setTimeouts(fd);
    writeAll(fd, request);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Stops at the server's close, an error or the timeout. What came is returned as Answered,
        // perhaps empty, and the caller checks its form.
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {ControlExchange::Answered, {}, reply};
}

} // namespace headless
