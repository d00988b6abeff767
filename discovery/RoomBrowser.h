#pragma once

// Browses the rooms announced on the LAN (RoomRecord.h) through the system's
// Avahi daemon, for as long as it lives, and tells what it sees as values: a
// room seen (or seen to change), a room gone, "all for now", a failure. It
// writes into no model: RoomFinder applies what it tells to FoundRooms.
//
// A room is one entry per name however many interfaces it is seen on (a
// machine with both a cable and Wi-Fi on one LAN sees each room twice): it is
// told with the address of the first interface it was resolved on, and goes
// when it has gone from every one. Its name is the one key, cleaned once as
// the model keys it (cleanUtf8, RoomRecord.h): two instance names that clean
// to the same are one room, seen and gone together. A room that closes says
// goodbye, and goes within a second; one whose machine vanished goes when its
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
#include <tuple>
#include <utility>

namespace discovery {

// Thread: the main thread (the dialog's, or `lanchat --find`'s), with the
// finder that owns it.
class RoomBrowser : public QObject {
    Q_OBJECT

public:
    explicit RoomBrowser(QObject *parent = nullptr);
    // Tells nothing more: whoever shows what it told decides what stays.
    ~RoomBrowser() override;

    // Rooms can be listed (the daemon answers).
    bool available() const;
    // Why they cannot, in plain English; empty while they can.
    std::string reason() const;
    AvahiLink::Availability availability() const;

signals:
    void availabilityChanged();
    // The room `room.name` (cleaned) is there, or changed (address, count...).
    void roomSeen(const discovery::FoundRoom &room);
    // The room of that cleaned name has gone from every interface, or the
    // daemon went and what was seen is out of date.
    void roomGone(const std::string &name);
    // The daemon has told every room it knows of now (AVAHI_BROWSER_ALL_FOR_NOW)
    // and each of them has been resolved or given up: more come only as they
    // appear. Once per browse.
    void allForNow();
    // The daemon gave up the browse (AVAHI_BROWSER_FAILURE), in Avahi's words;
    // nothing more comes until the daemon is back.
    void failed(const std::string &reason);

private:
    // What a TXT record browser's callback needs to find its instance.
    // (interface index, protocol, instance name as announced): one room's
    // name cleaned may come from more than one announced name.
    using InstanceKey = std::tuple<int, int, std::string>;
    struct TxtWatch {
        RoomBrowser *browser = nullptr;
        std::string name;
        InstanceKey key;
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
        // The resolver has answered, found or failed: "all for now" waits for it.
        bool answered = false;
        FoundRoom room;
        // The order it was resolved in: the earliest shows.
        std::uint64_t order = 0;
    };
    // The instances of one room (its cleaned name).
    using Instances = std::map<InstanceKey, Instance>;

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
    void browseFailed();
    // The instance the daemon told of, or nullptr.
    Instance *instanceOf(const std::string &room, const InstanceKey &key);
    // Tells the room (cleaned name) as its instances stand, or that it went.
    void show(const std::string &room);
    // Every room seen so far goes: the daemon or the browse went.
    void forgetAll();
    // Tells "all for now" once the daemon has and every resolver answered.
    void maybeAllForNow();

    std::unique_ptr<AvahiLink> m_link;
    AvahiServiceBrowser *m_browser = nullptr;
    // Cleaned room name -> its instances.
    std::map<std::string, Instances> m_instances;
    std::uint64_t m_resolvedCount = 0;
    // The daemon said ALL_FOR_NOW for this browse; allForNow was told.
    bool m_daemonDone = false;
    bool m_toldAllForNow = false;
};

} // namespace discovery
