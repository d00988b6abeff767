#pragma once

// Announces one open room on the LAN through the system's DNS-SD (Avahi's
// daemon on Linux, RoomAnnouncerAvahi.cpp; Windows' own, RoomAnnouncerWindows.cpp), as
// RoomRecord.h describes it, on the LAN interfaces (LanInterfaces.h) only.
//
//   RoomAnnouncer announcer;
//   announcer.announce({name, port, txt});   // when the room opens
//   announcer.setOnline(n);                  // as often as it likes
//   announcer.withdraw();                    // when the room closes
//
// - The count goes out at most once a second: a burst of joins is one update,
//   the latest count, at most a second late.
// - A name another room has taken already is resolved as DNS-SD does it:
//   "name #2", "name #3"... never by failing; publishedName() says which.
// - The set of interfaces is checked every few seconds: a cable plugged in or
//   a Wi-Fi joined later gets the announcement too, and one pulled out takes
//   it away. A new choice of interfaces (setInterfaceChoice) applies at once.
// - Without Avahi, or without an interface to announce on, nothing is
//   announced and the room works as always; unavailable() says why, once for
//   each reason. The interfaces come first: where none would carry the
//   announcement, whether the daemon runs does not matter yet.
// - A daemon that stops while the room is open is waited for; once it is back
//   the room is announced again (established() follows).
// - withdraw() (and the destructor) ends the connection to the daemon, which
//   sends the goodbye at once: browsers drop the room within a second.

#include "LanInterfaces.h"
#include "RoomRecord.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

// Why a room is not on the LAN.
struct Unannounced {
    enum class Cause {
        // No D-Bus system bus, so no Avahi daemon to reach (a bare container).
        NoSystemBus,
        // The Avahi daemon is not running; daemonInstalled says whether it is
        // there to be started at all. On Windows: the system has no DNS-SD
        // to call (older than Windows 10 1809, or Wine).
        NoDaemon,
        // The daemon stopped while the room was open; it is waited for.
        DaemonStopped,
        // Avahi refused; `detail` has its words.
        Failed,
        // Interfaces are connected, but the rule or the user leaves every one
        // of them out; `interfaces` lists those connected ones.
        NotChosen,
        // No interface but loopback is up with an IPv4 address; `interfaces`
        // lists the chosen ones and why each is not connected.
        NotConnected,
    };
    Cause cause = Cause::NoDaemon;
    std::string detail;
    std::vector<SkippedInterface> interfaces;
    bool daemonInstalled = false;
    bool operator==(const Unannounced &) const = default;
};

// In plain English, for lanchat-server's log: "the Avahi daemon (avahi-daemon)
// is not running", "no network interface to announce the room on (...)".
std::string describe(const Unannounced &why);

// Whether the system's DNS-SD service is installed on this machine: on Linux
// the avahi-daemon program; on Windows, whether dnsapi.dll has DNS-SD
// (Windows 10 1809 and later).
bool dnsSdInstalled();

// Thread: the main thread, beside the room it announces (host mode's room is
// on the server thread; its count comes over queued).
class RoomAnnouncer : public QObject {
    Q_OBJECT

public:
    // The count is sent at most this often: a room of hundreds joining at
    // once must not flood the LAN's multicast with updates.
    static constexpr int kMinUpdateMs = 1000;
    // How often the interfaces are looked at again.
    static constexpr int kInterfaceCheckMs = 5000;

    struct Announcement {
        // UTF-8; cut to a DNS label (63 bytes) if longer.
        std::string name;
        std::uint16_t port = 0;
        RoomTxt txt;
    };

    using InterfaceSource = std::function<std::vector<InterfaceFacts>()>;

    explicit RoomAnnouncer(QObject *parent = nullptr);
    ~RoomAnnouncer() override;

    // Interfaces announced on whatever kind they are, and interfaces the
    // rule takes that are not to be announced on (the user's setting). While
    // a room is announced, a change applies at once.
    void setInterfaceChoice(InterfaceChoice choice);
    // Where the interfaces come from (tests give their own).
    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }

    void announce(const Announcement &announcement);
    void setOnline(int online);
    // The room is locked (or no longer): the TXT says so at once.
    void setLocked(bool locked);
    void withdraw();
    // Looks at the interfaces now, as it does every kInterfaceCheckMs.
    void checkInterfaces();

    // The name the room has on the LAN now (after any conflict), empty until known.
    std::string publishedName() const { return m_established ? m_name : std::string(); }
    // The interfaces the room is announced on, or is to be once the daemon
    // answers, as they were last looked at.
    const std::vector<std::string> &chosenInterfaces() const { return m_chosen; }

signals:
    // The room is on the LAN under `name` (UTF-8), on these interfaces.
    void established(const QString &name, const QStringList &interfaces);
    // Another room has the name: this one goes on as `name`.
    void renamed(const QString &name);
    // It is not on the LAN, and why.
    void unavailable(const discovery::Unannounced &why);

private:
    // The system's side: the daemon's link and what is registered with it.
    // Its types are the system's, so it is defined where they are.
    class Backend;

    void onRunning();
    void onStopping();
    // What every announce() starts with, on either system: the last one
    // withdrawn, `announcement` taken as the one to keep up.
    void begin(const Announcement &announcement);
    // Decides from the interfaces and the daemon what to do: withdraw, say
    // why not, or register (afresh when `force`, else only on a change).
    void refresh(bool force);
    void registerService(const std::vector<InterfaceFacts> &usable);
    void takeAlternativeName();
    void pushCount();
    // Why the daemon cannot take the announcement now.
    Unannounced daemonReason() const;
    // Why no interface of `all` carries the announcement.
    Unannounced noInterface(const std::vector<InterfaceFacts> &all) const;
    void tellUnavailable(const Unannounced &why);

    std::unique_ptr<Backend> m_backend;
    InterfaceSource m_interfaces;
    InterfaceChoice m_choice;
    // (index, name) of the interfaces registered on now.
    std::vector<std::pair<unsigned, std::string>> m_registered;
    std::vector<std::string> m_chosen;

    bool m_active = false;
    bool m_established = false;
    // The daemon has answered since announce(): if it goes now, it stopped.
    bool m_daemonSeen = false;
    std::string m_name;
    std::uint16_t m_port = 0;
    RoomTxt m_txt;
    std::optional<Unannounced> m_lastUnavailable;

    // The count the LAN was last told, and when.
    std::optional<int> m_sentOnline;
    bool m_sentLocked = false;
    QElapsedTimer m_sinceUpdate;
    QTimer m_updateTimer;
    QTimer m_interfaceTimer;
};

} // namespace discovery

Q_DECLARE_METATYPE(discovery::Unannounced)
