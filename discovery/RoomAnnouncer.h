#pragma once

// Announces one open room on the LAN through the system's Avahi daemon, as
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
//   a Wi-Fi joined later gets the announcement too.
// - Without Avahi nothing is announced and the room works as always;
//   unavailable() says why, once.
// - withdraw() (and the destructor) ends the connection to the daemon, which
//   sends the goodbye at once: browsers drop the room within a second.

#include "LanInterfaces.h"
#include "RoomRecord.h"

#include <avahi-client/publish.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace discovery {

class AvahiLink;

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

    // Interfaces announced on whatever kind they are (the user's setting).
    void setNamedInterfaces(std::vector<std::string> names) { m_named = std::move(names); }
    // Where the interfaces come from (tests give their own).
    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }

    void announce(const Announcement &announcement);
    void setOnline(int online);
    // The room is locked (or no longer): the TXT says so at once.
    void setLocked(bool locked);
    void withdraw();

    // The name the room has on the LAN now (after any conflict), empty until known.
    std::string publishedName() const { return m_established ? m_name : std::string(); }

signals:
    // The room is on the LAN under `name` (UTF-8), on these interfaces.
    void established(const QString &name, const QStringList &interfaces);
    // Another room has the name: this one goes on as `name`.
    void renamed(const QString &name);
    // It cannot be announced, and why (no Avahi, no interface to announce on).
    void unavailable(const QString &reason);

private:
    static void groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self);
    void onGroupState(AvahiEntryGroup *group, AvahiEntryGroupState state);
    void onRunning();
    void onStopping();
    void registerService();
    void registerService(const std::vector<InterfaceFacts> &usable);
    void takeAlternativeName();
    void pushCount();
    void checkInterfaces();
    void tellUnavailable(const std::string &reason);

    std::unique_ptr<AvahiLink> m_link;
    AvahiEntryGroup *m_group = nullptr;
    InterfaceSource m_interfaces;
    std::vector<std::string> m_named;
    // (index, name) of the interfaces registered on now.
    std::vector<std::pair<unsigned, std::string>> m_registered;

    bool m_active = false;
    bool m_established = false;
    std::string m_name;
    std::uint16_t m_port = 0;
    RoomTxt m_txt;
    std::string m_lastUnavailable;

    // The count the LAN was last told, and when.
    std::optional<int> m_sentOnline;
    bool m_sentLocked = false;
    QElapsedTimer m_sinceUpdate;
    QTimer m_updateTimer;
    QTimer m_interfaceTimer;
};

} // namespace discovery
