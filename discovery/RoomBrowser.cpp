/*
 * Keeps a model of rooms in step with what Avahi reports on the LAN. Once the link has a client, a
 * service browser starts, and each instance it reports gets a resolver and a TXT record browser.
 * Their callbacks fill m_instances, keyed by announced name and then by interface and protocol,
 * and show() boils a name's instances down to one entry in m_rooms. An instance stays out of the
 * model until its resolver has answered with an address. When the link stops, all of this is
 * dropped, and the next start builds it anew.
 */
#include "RoomBrowser.h"

#include "AvahiLink.h"
#include "RoomRecord.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/strlst.h>

namespace discovery {

namespace {

// The strings of a TXT record, as bytes.
std::vector<std::string> txtStrings(AvahiStringList *list)
{
    std::vector<std::string> result;
    // Built from pointer and size, since a TXT string may hold zero bytes. A null list gives an
    // empty result.
    for (AvahiStringList *item = list; item; item = avahi_string_list_get_next(item))
        result.emplace_back(reinterpret_cast<const char *>(avahi_string_list_get_text(item)),
                            avahi_string_list_get_size(item));
    return result;
}

} // namespace

RoomBrowser::RoomBrowser(FoundRooms &rooms, QObject *parent)
    : QObject(parent), m_rooms(rooms), m_link(std::make_unique<AvahiLink>())
{
    connect(m_link.get(), &AvahiLink::running, this, &RoomBrowser::onRunning);
    connect(m_link.get(), &AvahiLink::aboutToStop, this, &RoomBrowser::onStopping);
    connect(m_link.get(), &AvahiLink::availabilityChanged, this,
            &RoomBrowser::availabilityChanged);
    // The link may have its client before the signals above are connected, and that start would go
    // unseen. If running is emitted as well, the check in onRunning keeps it to one browser.
    if (m_link->client())
        onRunning();
}

RoomBrowser::~RoomBrowser()
{
    // The client frees the browser and the resolvers; the rooms stay listed
    // for whoever still shows the model.
    m_link.reset();
}

bool RoomBrowser::available() const
{
    return m_link->availability() == AvahiLink::Availability::Running;
}

std::string RoomBrowser::reason() const { return m_link->reason(); }

AvahiLink::Availability RoomBrowser::availability() const { return m_link->availability(); }

void RoomBrowser::onRunning()
{
    if (m_browser)
        return;
    // IPv4 only: the chat is IPv4.
    m_browser = avahi_service_browser_new(
        m_link->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType, nullptr,
        AvahiLookupFlags(0), &RoomBrowser::browseCallback, this);
}

// Setting m_browser to null is what lets the next onRunning browse again. The instances' pointers
// are dropped here and not freed one by one, as they belong to the client.
void RoomBrowser::onStopping()
{
    // Everything made on the client goes with it; what was found is out of
    // date once the daemon is gone.
    m_browser = nullptr;
    m_instances.clear();
    m_rooms.clearAnnounced();
}

void RoomBrowser::browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface,
                                 AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                                 const char *type, const char *domain, AvahiLookupResultFlags,
                                 void *self)
{
    auto *browser = static_cast<RoomBrowser *>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        browser->added(interface, protocol, name, type, domain);
        break;
    case AVAHI_BROWSER_REMOVE:
        browser->removed(interface, protocol, name);
        break;
    default:
        break;
    }
}

void RoomBrowser::added(int interface, int protocol, const std::string &name, const char *type,
                        const char *domain)
{
    // Makes the entry on first sight. One that already has a resolver is being followed, so a
    // repeated report starts nothing new.
    Instance &instance = m_instances[name][{interface, protocol}];
    if (instance.resolver)
        return;
    // The resolver stays for as long as the instance is there: it reports
    // again when the room's records change (its count).
    instance.resolver = avahi_service_resolver_new(
        m_link->client(), interface, protocol, name.c_str(), type, domain, AVAHI_PROTO_INET,
        AvahiLookupFlags(0), &RoomBrowser::resolveCallback, this);
    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    // Without a full name there is no record to watch: txt stays null, applyTxt does nothing, and
    // the values come from the resolver alone.
    if (avahi_service_name_join(full, sizeof full, name.c_str(), type, domain) < 0)
        return;
    // On the heap because Avahi keeps the raw pointer as the callback's context, so its address
    // must hold until the record browser is freed.
    instance.txt = std::make_unique<TxtWatch>();
    instance.txt->browser = this;
    instance.txt->name = name;
    instance.txt->key = {interface, protocol};
    instance.txt->records = avahi_record_browser_new(
        m_link->client(), interface, protocol, full, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT,
        AvahiLookupFlags(0), &RoomBrowser::txtCallback, instance.txt.get());
}

void RoomBrowser::freeInstance(Instance &instance)
{
    if (instance.resolver)
        avahi_service_resolver_free(instance.resolver);
    instance.resolver = nullptr;
    // The record browser goes before the watch it points to, or a callback could reach freed
    // memory.
    if (instance.txt && instance.txt->records)
        avahi_record_browser_free(instance.txt->records);
    instance.txt.reset();
}

void RoomBrowser::txtCallback(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol,
                              AvahiBrowserEvent event, const char *, std::uint16_t, std::uint16_t,
                              const void *rdata, std::size_t size, AvahiLookupResultFlags,
                              void *watch)
{
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !rdata)
        return;
    auto *txt = static_cast<TxtWatch *>(watch);
    const std::string record(static_cast<const char *>(rdata), size);
    // Erasing first keeps each record in the list once and moves a repeated one to the back. With
    // A held, a new B gives {A, B}, and A's removal leaves {B}: B counts throughout. If A's
    // removal comes first, the list is empty for a moment and the last values stand.
    std::erase(txt->present, record);
    if (event == AVAHI_BROWSER_NEW)
        txt->present.push_back(record);
    RoomBrowser *browser = txt->browser;
    const auto room = browser->m_instances.find(txt->name);
    if (room == browser->m_instances.end())
        return;
    const auto instance = room->second.find(txt->key);
    // A record that comes before the resolver's answer is not lost: it waits in present, and
    // resolveCallback applies it.
    if (instance == room->second.end() || !instance->second.resolved)
        return;
    applyTxt(instance->second);
    browser->show(txt->name);
}

// Overwrites only what the TXT record carries; address, port and name stay as resolved. With no
// record held, or one that does not parse, the instance keeps the values it has.
void RoomBrowser::applyTxt(Instance &instance)
{
    if (!instance.txt || instance.txt->present.empty())
        return;
    const std::string &record = instance.txt->present.back();
    AvahiStringList *list = nullptr;
    if (avahi_string_list_parse(record.data(), record.size(), &list) < 0)
        return;
    const RoomTxt values = parseTxt(txtStrings(list));
    avahi_string_list_free(list);
    instance.room.hostNickname = values.hostNickname;
    instance.room.online = values.online;
    instance.room.locked = values.locked;
    instance.room.tls = values.tls;
    instance.room.fingerprint = values.fingerprint;
}

void RoomBrowser::removed(int interface, int protocol, const std::string &name)
{
    const auto room = m_instances.find(name);
    if (room == m_instances.end())
        return;
    const auto instance = room->second.find({interface, protocol});
    if (instance == room->second.end())
        return;
    // Freed before the erase, while the entry still holds the pointers to free.
    freeInstance(instance->second);
    room->second.erase(instance);
    show(name);
}

void RoomBrowser::resolveCallback(AvahiServiceResolver *, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiResolverEvent event,
                                  const char *name, const char *, const char *, const char *,
                                  const AvahiAddress *address, std::uint16_t port,
                                  AvahiStringList *txt, AvahiLookupResultFlags, void *self)
{
    auto *browser = static_cast<RoomBrowser *>(self);
    const auto room = browser->m_instances.find(name);
    if (room == browser->m_instances.end())
        return;
    const auto instance = room->second.find({interface, protocol});
    if (instance == room->second.end())
        return;
    // A failed resolve changes nothing: an instance resolved before keeps its last values, and one
    // never resolved stays hidden.
    if (event != AVAHI_RESOLVER_FOUND || !address)
        return;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    const RoomTxt values = parseTxt(txtStrings(txt));
    Instance &found = instance->second;
    // Numbered on the first answer only, so later answers do not change which instance shows. If
    // cable resolves as 1 and Wi-Fi as 2, cable shows however often Wi-Fi answers again; once
    // cable is removed, Wi-Fi's address takes over.
    if (!found.resolved)
        found.order = ++browser->m_resolvedCount;
    found.resolved = true;
    found.room.kind = FoundRoom::Kind::Announced;
    found.room.name = cleanUtf8(name, kMaxInstanceBytes);
    found.room.hostNickname = values.hostNickname;
    found.room.address = text;
    found.room.port = port;
    found.room.online = values.online;
    found.room.locked = values.locked;
    found.room.tls = values.tls;
    found.room.fingerprint = values.fingerprint;
    // The record watch knows better where it has seen one.
    applyTxt(found);
    browser->show(name);
}

// Called after each change to a name's instances. It may erase the name's entry, so a caller must
// not use its iterators into m_instances afterwards.
void RoomBrowser::show(const std::string &name)
{
    const auto room = m_instances.find(name);
    const Instance *shown = nullptr;
    if (room != m_instances.end())
        for (const auto &[key, instance] : room->second)
            if (instance.resolved && (!shown || instance.order < shown->order))
                shown = &instance;
    if (shown) {
        m_rooms.setAnnounced(shown->room);
        return;
    }
    // Cleaned the same way as room.name in resolveCallback, so that the key matches the one the
    // room was listed under.
    m_rooms.removeAnnounced(cleanUtf8(name, kMaxInstanceBytes));
    // The entry goes only when no instance is left. Unresolved ones keep it, since their callbacks
    // still look themselves up there.
    if (room != m_instances.end() && room->second.empty())
        m_instances.erase(room);
}

} // namespace discovery
