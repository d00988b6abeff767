// lanchat-server: the chat room without a window. The same Room as the
// window's host mode, on a QCoreApplication's one thread, with a log on
// standard output in place of the message boxes. Nobody is the
// host here: no connection's lines go out under the host's text, and a
// nickname with the host's mark is refused.

#include "RoomAnnouncer.h"
#include "ControlSocket.h"
#include "HostLookup.h"
#include "LanInterfaces.h"
#include "Options.h"
#include "Room.h"
#include "ServerLog.h"
#include "SocketError.h"
#include "StopSignals.h"
#include "TlsIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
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

// An --interface this machine does not have, in words with the names it has;
// empty when every one named is there. A typo would otherwise leave the room
// unannounced on the link it was meant for, without a word.
std::string missingInterface(const std::vector<std::string> &named)
{
    const std::vector<discovery::InterfaceFacts> present = discovery::systemInterfaces();
    for (const std::string &name : named) {
        const bool there = std::any_of(present.begin(), present.end(),
                                       [&](const discovery::InterfaceFacts &facts) {
                                           return facts.name == name;
                                       });
        if (there)
            continue;
        std::string names;
        for (const discovery::InterfaceFacts &facts : present)
            names += (names.empty() ? "" : ", ") + facts.name;
        return "no interface '" + name + "' on this machine (it has " +
               (names.empty() ? std::string("none") : names) + ")";
    }
    return {};
}

// Where the room keeps its own certificate: the folder systemd gives the
// service (StateDirectory=, the first of $STATE_DIRECTORY), else the user's
// state folder; on Windows the user's local application data.
std::string stateFolder()
{
#ifdef _WIN32
    // %LOCALAPPDATA%, in UTF-8 as the file calls take it.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!local.isEmpty())
        return QDir::toNativeSeparators(local + QStringLiteral("/LanChat/lanchat-server")).toStdString();
#endif
    if (const char *state = std::getenv("STATE_DIRECTORY"); state && *state) {
        const std::string folders(state);
        return folders.substr(0, folders.find(':'));
    }
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/lanchat-server";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/lanchat-server";
}

// The first line of `path`, without its line break; nothing when it cannot
// be read or the line is empty.
std::optional<std::string> firstLine(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    headless::prepareStandardStreams();
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // `lanchat-server ctl ...` gives the running room an order and ends.
    if (!arguments.empty() && arguments.front() == "ctl") {
        return headless::runControlClient(
            std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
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
    if (const std::string missing = missingInterface(options.interfaces); !missing.empty())
        return usageError(missing);

    // Qt's own dispatcher instead of glib's: with many sockets it costs a
    // fraction of glib's per event-loop turn.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(LANCHAT_VERSION);

    // The room's certificate and who may come in: settings, so a failure is
    // status 2, before anything is opened.
    // The addresses it tells are those of the interfaces it is announced on.
    net::TTcpServer lookup;
    lookup.setInterfaceChoice({options.interfaces, {}});
    const std::string machine = lookup.LocalHostName();
    const std::string roomName = !options.name.empty() ? options.name
                                 : !machine.empty()    ? machine
                                                       : std::string(kProgram);
    std::shared_ptr<const net::TlsContext> tls;
    try {
        net::TlsIdentity identity;
        if (!options.tlsCertificate.empty()) {
            identity = net::loadIdentity(options.tlsCertificate, options.tlsKey);
        } else {
            const std::string folder = stateFolder();
            identity = net::loadOrMakeIdentity(folder + "/tls-cert.pem", folder + "/tls-key.pem",
                                               roomName)
                           .identity;
        }
        tls = net::TlsContext::server(identity);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: cannot set up TLS: %s\n", kProgram, error.what());
        return 2;
    }
    server::RoomAccess access;
    access.plainAllowed = !options.noPlain;
    if (!options.passwordFile.empty()) {
        std::optional<std::string> password = firstLine(options.passwordFile);
        if (!password)
            return usageError("cannot read a password from " + options.passwordFile);
        access.password.emplace(*password);
        // Only its hash stays.
        std::fill(password->begin(), password->end(), '\0');
    }

    headless::ServerLog log(options.quiet);
    // The room, its log and its signals: the whole program.
    server::Room room(log, &log);
    room.chat().history().setCapacity(options.history);
    room.setTls(tls);
    room.setAccess(std::move(access));
    std::unique_ptr<headless::StopSignals> stopSignals;
    try {
        stopSignals = std::make_unique<headless::StopSignals>();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: cannot catch the stop signals: %s\n", kProgram, error.what());
        return 1;
    }
    QObject::connect(stopSignals.get(), &headless::StopSignals::stopRequested, &room,
                     [&](int signal) {
                         log.stopping(headless::StopSignals::name(signal), room.connectionCount());
                         room.close(server::Room::kCloseDeadline);
                     });
    QObject::connect(&room, &server::Room::closed, &app, [&](int cut) {
        log.stopped(cut);
        log.close();
        QCoreApplication::quit();
    });

    try {
        room.open(options.port);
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
    log.listening(options.port, lookup.reachableAddresses(), tls->fingerprint());

    // Orders from this machine (lanchat-server ctl), carried out on the room.
    headless::ControlSocket control([&](const headless::ControlCommand &command) {
        return headless::carryOut(room.chat(), command);
    });
    control.onRefused = [&](headless::UserId peer) { log.controlRefused(peer); };
    const std::string controlPath =
        options.control.empty() ? headless::serverControlPath() : options.control;
    const std::string controlError = controlPath.empty()
                                         ? std::string("no runtime folder ($RUNTIME_DIRECTORY or "
                                                       "$XDG_RUNTIME_DIR); give --control PATH")
                                         : control.listen(controlPath);
    if (controlError.empty()) {
        log.controlListening(controlPath);
    } else if (!options.control.empty()) {
        // Asked for by name: a room that cannot be kept in order does not start.
        std::fprintf(stderr, "%s: cannot open the control socket %s: %s\n", kProgram,
                     controlPath.c_str(), controlError.c_str());
        return 1;
    } else {
        log.controlUnavailable(controlPath, controlError);
    }
    // Nobody may give orders once the stop begins.
    QObject::connect(stopSignals.get(), &headless::StopSignals::stopRequested, &room,
                     [&] { control.close(); });

    // The room on the LAN, for the dialogs that list rooms; gone at the stop.
    discovery::RoomAnnouncer announcer;
    announcer.setInterfaceChoice({options.interfaces, {}});
    QObject::connect(&announcer, &discovery::RoomAnnouncer::established, &announcer,
                     [&](const QString &name, const QStringList &interfaces) {
                         std::vector<std::string> names;
                         for (const QString &each : interfaces)
                             names.push_back(each.toStdString());
                         log.announced(name.toStdString(), names);
                     });
    QObject::connect(&announcer, &discovery::RoomAnnouncer::renamed, &announcer,
                     [&](const QString &name) { log.renamed(name.toStdString()); });
    QObject::connect(
        &announcer, &discovery::RoomAnnouncer::unavailable, &announcer,
        [&](const discovery::Unannounced &why) { log.notAnnounced(discovery::describe(why)); });
    // The count as the online list gives it, at most once a second on the LAN.
    QObject::connect(&room, &server::Room::onlineCountChanged, &announcer,
                     [&](int online) { announcer.setOnline(online); });
    // Nobody new is let in once the stop begins: the room leaves the LAN then.
    QObject::connect(stopSignals.get(), &headless::StopSignals::stopRequested, &announcer,
                     [&] { announcer.withdraw(); });
    if (!options.noAnnounce) {
        discovery::RoomAnnouncer::Announcement announcement;
        announcement.name = roomName;
        announcement.port = room.port();
        announcement.txt.online = room.onlineCount();
        announcement.txt.programVersion = LANCHAT_VERSION;
        announcement.txt.tls = true;
        announcement.txt.fingerprint = tls->fingerprint();
        announcer.announce(announcement);
    }
    return app.exec();
}
