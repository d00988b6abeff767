// lanchat-server: the chat room without a window. The same server as the
// window's host mode (the socket layer and ChatServer), on a QCoreApplication,
// with a log on standard output in place of the message boxes. Nobody is the
// host here: no connection's lines go out under the host's text, and a
// nickname with the host's mark is refused.

#include "ChatServer.h"
#include "HostLookup.h"
#include "Options.h"
#include "ServerLog.h"
#include "ServerSocket.h"
#include "Shutdown.h"
#include "SocketError.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kProgram[] = "lanchat-server";

int usageError(const std::string &error)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const headless::Options options = headless::parseOptions(arguments);
    switch (options.action) {
    case headless::Options::Action::Fail:
        return usageError(options.error);
    case headless::Options::Action::Help:
        std::fputs(headless::usageText().c_str(), stdout);
        return 0;
    case headless::Options::Action::Version:
        std::printf("%s %s\n", kProgram, LANCHAT_VERSION);
        return 0;
    case headless::Options::Action::Run:
        break;
    }

    // A log reader that went away (the end of a pipe) must not end the room:
    // the log's writes then fail and are dropped.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt's own dispatcher instead of glib's: with many sockets it costs a
    // fraction of glib's per event-loop turn.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    net::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(LANCHAT_VERSION);

    headless::ServerLog log(options.quiet);
    net::TServerSocket ServerSocket1;
    server::ChatServer server(ServerSocket1, log);
    const auto nicknameOf = [&server](std::uint64_t id) {
        const server::TClientTable *joined = server.table().latestJoin(id);
        return joined ? joined->UserName : std::string();
    };
    headless::Shutdown shutdown(ServerSocket1, [&](net::Connection &connection, qint64 unsent) {
        log.cutAtStop(connection.id(), nicknameOf(connection.id()), connection.peerAddress(),
                      unsent);
    });
    std::unique_ptr<headless::StopSignals> stopSignals;
    try {
        stopSignals = std::make_unique<headless::StopSignals>();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: cannot catch the stop signals: %s\n", kProgram, error.what());
        return 1;
    }

    ServerSocket1.setErrorReport(&log);
    server.setObserver(&log);
    ServerSocket1.OnClientRead = [&](net::TServerSocket *, net::Connection *connection) {
        server.ServerSocket1ClientRead(connection);
    };
    ServerSocket1.OnClientError = [&](net::TServerSocket *, net::Connection *connection,
                                      net::ErrorEvent event, int &code) {
        // While the room closes, nobody needs to hear the list again.
        if (shutdown.started())
            code = 0;
        else
            server.ServerSocket1ClientError(connection, event, code);
    };
    // Every way a connection ends comes here once: logged while the server
    // still knows its nickname, then its records are freed.
    QObject::connect(
        &ServerSocket1, &net::TServerSocket::connectionEnded, &ServerSocket1,
        [&](std::uint64_t id, const std::string &address, quint16, const std::string &reason) {
            log.ended(id, nicknameOf(id), address, reason);
            server.connectionGone(id);
        });
    QObject::connect(
        stopSignals.get(), &headless::StopSignals::stopRequested, &shutdown, [&](int signal) {
            log.stopping(headless::StopSignals::name(signal), ServerSocket1.ActiveConnections());
            // Nothing more is handled. Without a read handler the server socket
            // reads what arrives and drops it, so that a peer still talking is
            // closed in order rather than reset over unread bytes, and is not
            // asked again every turn while the stop waits.
            ServerSocket1.OnClientRead = nullptr;
            shutdown.start();
        });
    QObject::connect(&shutdown, &headless::Shutdown::finished, &app, [&](int cut) {
        log.stopped(cut);
        log.close();
        QCoreApplication::quit();
    });

    ServerSocket1.Port = options.port;
    try {
        ServerSocket1.Open();
    } catch (const net::SocketFailure &failure) {
        std::fprintf(stderr, "%s: cannot listen on port %u: %s\n", kProgram, options.port,
                     net::describe(failure.code()).c_str());
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: cannot listen on port %u: %s\n", kProgram, options.port,
                     error.what());
        return 1;
    }
    // The host's own address first, as the window's host mode chooses it.
    log.listening(options.port, net::TTcpServer().reachableAddresses());
    return app.exec();
}
