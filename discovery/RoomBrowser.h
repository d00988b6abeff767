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
// it change: each instance's TXT record is watched on its own, since a
// resolver that has answered once was seen to miss an update that came soon
// after its answer.

#include "AvahiLink.h"
#include "FoundRooms.h"

#include <avahi-client/lookup.h>

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace discovery {

// Thread: the main thread (the dialog's, or `lanchat --find`'s), with its model.
class RoomBrowser : public QObject {
    Q_OBJECT

public:
    explicit RoomBrowser(FoundRooms &rooms, QObject *parent = nullptr);
    ~RoomBrowser() override;

    // Rooms can be listed (the daemon answers).
    bool available() const;
    // Why they cannot, in plain English; empty while they can.
    std::string reason() const;
    AvahiLink::Availability availability() const;

signals:
    void availabilityChanged();

private:
    // What a TXT record browser's callback needs to find its instance.
    struct TxtWatch {
        RoomBrowser *browser = nullptr;
        std::string name;
        std::pair<int, int> key;
        AvahiRecordBrowser *records = nullptr;
        // The TXT records the daemon holds for the instance, as they came.
        // An update arrives beside the old record, which goes a second later
        // (mDNS cache flush), and either may be told first: the newest one
        // still there counts.
        std::vector<std::string> present;
    };
    struct Instance {
        AvahiServiceResolver *resolver = nullptr;
        std::unique_ptr<TxtWatch> txt;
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
    static void txtCallback(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol,
                            AvahiBrowserEvent event, const char *, std::uint16_t, std::uint16_t,
                            const void *rdata, std::size_t size, AvahiLookupResultFlags,
                            void *watch);
    void freeInstance(Instance &instance);
    // The instance's nickname and count from its newest TXT record.
    static void applyTxt(Instance &instance);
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
