#pragma once

// Lists the rooms announced on the LAN (RoomRecord.h) in a FoundRooms model,
// through the system's Avahi daemon, for as long as it lives.
//
// A room is one entry per name however many interfaces it is seen on (a
// machine with both a cable and Wi-Fi on one LAN sees each room twice): it is
// shown with the address of the first interface it was resolved on, and goes
// when it has gone from every one. A room that closes says goodbye, and goes
// from the list within a second; one whose machine vanished goes when its
// records expire in the daemon's cache.
//
// The count of an announced room follows its TXT record as the daemon sees
// it change.

#include "FoundRooms.h"

#include <avahi-client/lookup.h>

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace discovery {

class AvahiLink;

class RoomBrowser : public QObject {
    Q_OBJECT

public:
    explicit RoomBrowser(FoundRooms &rooms, QObject *parent = nullptr);
    ~RoomBrowser() override;

    // Rooms can be listed (the daemon answers).
    bool available() const;
    // Why they cannot, in plain English; empty while they can.
    std::string reason() const;

signals:
    void availabilityChanged();

private:
    struct Instance {
        AvahiServiceResolver *resolver = nullptr;
        bool resolved = false;
        FoundRoom room;
        // The order it was resolved in: the earliest shows.
        std::uint64_t order = 0;
    };
    // (interface index, protocol) -> instance, per room name.
    using Instances = std::map<std::pair<int, int>, Instance>;

    static void browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                               const char *type, const char *domain, AvahiLookupResultFlags,
                               void *self);
    static void resolveCallback(AvahiServiceResolver *, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char *name,
                                const char *type, const char *domain, const char *host,
                                const AvahiAddress *address, std::uint16_t port,
                                AvahiStringList *txt, AvahiLookupResultFlags, void *self);
    void onRunning();
    void onStopping();
    void added(int interface, int protocol, const std::string &name, const char *type,
               const char *domain);
    void removed(int interface, int protocol, const std::string &name);
    // Shows the room `name` as its instances stand, or drops it.
    void show(const std::string &name);

    FoundRooms &m_rooms;
    std::unique_ptr<AvahiLink> m_link;
    AvahiServiceBrowser *m_browser = nullptr;
    std::map<std::string, Instances> m_instances;
    std::uint64_t m_resolvedCount = 0;
};

} // namespace discovery
