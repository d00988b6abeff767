#pragma once

// lanchat-server's control socket: how the room is kept in order from its own
// machine (`lanchat-server ctl ...`). A local stream socket (AF_UNIX), mode
// 0600, in the server's runtime folder: $RUNTIME_DIRECTORY (systemd's, with
// RuntimeDirectory=lanchat-server), else $XDG_RUNTIME_DIR/lanchat-server/ for
// a user's run, or wherever --control puts it. Nothing of it is reachable from
// the network, and a peer whose user (SO_PEERCRED) is neither the server's own
// nor root is refused, whatever the file's mode lets through.
//
// One request per connection:
//
//   ctl -> server   each argument (UTF-8) followed by NUL, then the end of
//                   the stream (shutdown of the sending side)
//   server -> ctl   '0' (done) or '1' (not done), LF, the text to print
//
// The arguments are those after "ctl" and its --control option: a command
// word and what it takes (ControlCommand.h).
//
// On Windows (ControlSocketWindows.cpp) the socket is a named pipe
// (QLocalServer), \\.\pipe\lanchat-server-<user> unless --control names
// another, with the same request and reply. Its access list lets only the
// user the server runs as in, and it refuses clients from other machines
// (Qt makes it so: UserAccessOption, PIPE_REJECT_REMOTE_CLIENTS); there is no
// peer's user to check after that, so nobody is told as refused.
//
// Thread: lanchat-server's only one, with its Room.

#include "ControlCommand.h"

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
class QLocalServer;
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace headless {

#ifdef _WIN32
// Windows has no user ids: the pipe's access list decides who comes in.
using UserId = unsigned;
#else
using UserId = uid_t;
#endif
// The user the server runs as (0 on Windows).
UserId effectiveUser();

// The file name of the socket in its folder.
inline constexpr char kControlSocketName[] = "control";

// Where the server puts its socket without --control: empty when it has no
// runtime folder. Makes $XDG_RUNTIME_DIR/lanchat-server (mode 0700) when that
// is the one.
std::string serverControlPath();
// Where `ctl` looks without --control: the server's own folder when run in its
// environment, a user's run's folder when there is one, else the system
// service's (/run/lanchat-server/control).
std::string clientControlPath();

// A peer of user `peer` may give the room orders when the server runs as
// `own`: the same user, or root.
inline bool controlPeerAllowed(UserId peer, UserId own) { return peer == own || peer == 0; }

// The listening socket and the requests under way.
class ControlSocket : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<ControlReply(const ControlCommand &command)>;
    // The longest request taken: a command, a nickname and a reason.
    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;

    // `ownUid` is the server's user (a test gives another).
    explicit ControlSocket(Handler handler, UserId ownUid = effectiveUser(),
                           QObject *parent = nullptr);
    // Closes it and removes the file.
    ~ControlSocket() override;

    // Listens at `path` (mode 0600), taking over a socket file that nobody
    // listens on any more; the reason in words when it cannot (another
    // server listens there, the folder is missing...), else empty.
    std::string listen(const std::string &path);
    const std::string &path() const { return m_path; }
    // Stops listening and removes the file; requests under way are answered.
    void close();

    // Told of each peer refused for its user.
    std::function<void(UserId peer)> onRefused;

private:
    struct Request;
    void acceptPending();
    void readRequest(Request *request);
    void finish(Request *request, const ControlReply &reply);

    Handler m_handler;
    UserId m_ownUid;
    int m_fd = -1;
    std::string m_path;
#ifdef _WIN32
    QLocalServer *m_server = nullptr;
#else
    std::unique_ptr<QSocketNotifier> m_notifier;
#endif
    std::vector<std::unique_ptr<Request>> m_requests;
};

// One request sent to the server at `path` and its reply, or why there is
// none: the path cannot be a socket's, or nothing answers there (`reason`).
struct ControlExchange {
    enum Outcome { BadPath, Unreachable, Answered } outcome;
    std::string reason;
    std::string reply;
};
ControlExchange exchangeControlRequest(const std::string &path, const std::string &request);

// `lanchat-server ctl [--control PATH] COMMAND ...`: sends the command to the
// server and prints its answer. Status 0 when it was done, 1 when it could not
// be (or the server could not be reached), 2 for a wrong command line.
int runControlClient(const std::vector<std::string> &arguments);

} // namespace headless
