// RoomBrowser on Linux: Avahi's service browser, a resolver and a TXT record
// browser per instance, on the daemon's link (AvahiLink.h).

#include "RoomBrowser.h"

#include "BrowsedInstances.h"
#include "AvahiLink.h"
#include "RoomRecord.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace discovery {

namespace {

// The strings of a TXT record, as bytes.
std::vector<std::string> txtStrings(AvahiStringList *list)
{
    std::vector<std::string> result;
    for (AvahiStringList *item = list; item; item = avahi_string_list_get_next(item))
        result.emplace_back(reinterpret_cast<const char *>(avahi_string_list_get_text(item)),
                            avahi_string_list_get_size(item));
    return result;
}

} // namespace

class RoomBrowser::Backend {
public:
    explicit Backend(RoomBrowser &owner);
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    const AvahiLink &link() const { return *m_link; }

private:
    // What a TXT record browser's callback needs to find its instance.
    // (interface index, protocol, instance name as announced): one room's
    // name cleaned may come from more than one announced name.
    using InstanceKey = std::tuple<int, int, std::string>;
    struct TxtWatch {
        Backend *browser = nullptr;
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

    RoomBrowser &m_owner;
};

RoomBrowser::RoomBrowser(QObject *parent) : QObject(parent)
{
    m_backend = std::make_unique<Backend>(*this);
}

RoomBrowser::~RoomBrowser() { m_backend.reset(); }

bool RoomBrowser::available() const { return availability() == Availability::Running; }

std::string RoomBrowser::reason() const { return m_backend->link().reason(); }

Availability RoomBrowser::availability() const { return m_backend->link().availability(); }

RoomBrowser::Backend::Backend(RoomBrowser &owner)
    : m_link(std::make_unique<AvahiLink>()), m_owner(owner)
{
    QObject::connect(m_link.get(), &AvahiLink::running, &m_owner, [this] { onRunning(); });
    QObject::connect(m_link.get(), &AvahiLink::aboutToStop, &m_owner, [this] { onStopping(); });
    QObject::connect(m_link.get(), &AvahiLink::availabilityChanged, &m_owner,
                     &RoomBrowser::availabilityChanged);
    if (m_link->client())
        onRunning();
}

RoomBrowser::Backend::~Backend()
{
    // The client frees the browser and the resolvers; nothing is told of it.
    QObject::disconnect(m_link.get(), nullptr, &m_owner, nullptr);
    m_link.reset();
}

void RoomBrowser::Backend::onRunning()
{
    if (m_browser)
        return;
    m_daemonDone = false;
    m_toldAllForNow = false;
    // IPv4 only: the chat is IPv4.
    m_browser = avahi_service_browser_new(
        m_link->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType, nullptr,
        AvahiLookupFlags(0), &RoomBrowser::Backend::browseCallback, this);
    if (!m_browser)
        emit m_owner.failed(avahi_strerror(avahi_client_errno(m_link->client())));
}

void RoomBrowser::Backend::onStopping()
{
    // Everything made on the client goes with it; what was found is out of
    // date once the daemon is gone.
    m_browser = nullptr;
    forgetAll();
}

void RoomBrowser::Backend::forgetAll()
{
    forgetBrowsedRooms(m_instances, [this](Instance &instance) { freeInstance(instance); }, m_owner);
}

void RoomBrowser::Backend::browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface,
                                 AvahiProtocol protocol, AvahiBrowserEvent event, const char *name,
                                 const char *type, const char *domain, AvahiLookupResultFlags,
                                 void *self)
{
    auto *browser = static_cast<Backend *>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        browser->added(interface, protocol, name, type, domain);
        break;
    case AVAHI_BROWSER_REMOVE:
        browser->removed(interface, protocol, name);
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        browser->m_daemonDone = true;
        browser->maybeAllForNow();
        break;
    case AVAHI_BROWSER_FAILURE:
        browser->browseFailed();
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        // The daemon's cache only: answers from the network may still come.
        break;
    }
}

void RoomBrowser::Backend::browseFailed()
{
    const std::string reason = avahi_strerror(avahi_client_errno(m_link->client()));
    // A failed browser reports nothing more: it and what it found go.
    if (m_browser)
        avahi_service_browser_free(m_browser);
    m_browser = nullptr;
    forgetAll();
    emit m_owner.failed(reason);
}

void RoomBrowser::Backend::maybeAllForNow()
{
    if (!m_daemonDone || m_toldAllForNow)
        return;
    for (const auto &[name, instances] : m_instances)
        for (const auto &[key, instance] : instances)
            if (!instance.answered)
                return;
    m_toldAllForNow = true;
    emit m_owner.allForNow();
}

RoomBrowser::Backend::Instance *RoomBrowser::Backend::instanceOf(const std::string &room, const InstanceKey &key)
{
    const auto instances = m_instances.find(room);
    if (instances == m_instances.end())
        return nullptr;
    const auto instance = instances->second.find(key);
    return instance == instances->second.end() ? nullptr : &instance->second;
}

void RoomBrowser::Backend::added(int interface, int protocol, const std::string &name, const char *type,
                        const char *domain)
{
    const std::string room = cleanUtf8(name, kMaxInstanceBytes);
    const InstanceKey key{interface, protocol, name};
    Instance &instance = m_instances[room][key];
    if (instance.resolver)
        return;
    // The resolver stays for as long as the instance is there: it reports
    // again when the room's records change (its count).
    instance.resolver = avahi_service_resolver_new(
        m_link->client(), interface, protocol, name.c_str(), type, domain, AVAHI_PROTO_INET,
        AvahiLookupFlags(0), &RoomBrowser::Backend::resolveCallback, this);
    // No resolver, no answer to wait for.
    instance.answered = instance.resolver == nullptr;
    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    if (avahi_service_name_join(full, sizeof full, name.c_str(), type, domain) < 0)
        return;
    instance.txt = std::make_unique<TxtWatch>();
    instance.txt->browser = this;
    instance.txt->name = room;
    instance.txt->key = key;
    instance.txt->records = avahi_record_browser_new(
        m_link->client(), interface, protocol, full, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT,
        AvahiLookupFlags(0), &RoomBrowser::Backend::txtCallback, instance.txt.get());
}

void RoomBrowser::Backend::freeInstance(Instance &instance)
{
    if (instance.resolver)
        avahi_service_resolver_free(instance.resolver);
    instance.resolver = nullptr;
    if (instance.txt && instance.txt->records)
        avahi_record_browser_free(instance.txt->records);
    instance.txt.reset();
}

void RoomBrowser::Backend::txtCallback(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol,
                              AvahiBrowserEvent event, const char *, std::uint16_t, std::uint16_t,
                              const void *rdata, std::size_t size, AvahiLookupResultFlags,
                              void *watch)
{
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !rdata)
        return;
    auto *txt = static_cast<TxtWatch *>(watch);
    const std::string record(static_cast<const char *>(rdata), size);
    std::erase(txt->present, record);
    if (event == AVAHI_BROWSER_NEW)
        txt->present.push_back(record);
    Backend *browser = txt->browser;
    Instance *instance = browser->instanceOf(txt->name, txt->key);
    if (!instance || !instance->resolved)
        return;
    applyTxt(*instance);
    browser->show(txt->name);
}

void RoomBrowser::Backend::applyTxt(Instance &instance)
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

void RoomBrowser::Backend::removed(int interface, int protocol, const std::string &name)
{
    const std::string room = cleanUtf8(name, kMaxInstanceBytes);
    const auto instances = m_instances.find(room);
    if (instances == m_instances.end())
        return;
    const auto instance = instances->second.find({interface, protocol, name});
    if (instance == instances->second.end())
        return;
    freeInstance(instance->second);
    instances->second.erase(instance);
    show(room);
    // The one a resolve was awaited for may have been it.
    maybeAllForNow();
}

void RoomBrowser::Backend::resolveCallback(AvahiServiceResolver *, AvahiIfIndex interface,
                                  AvahiProtocol protocol, AvahiResolverEvent event,
                                  const char *name, const char *, const char *, const char *,
                                  const AvahiAddress *address, std::uint16_t port,
                                  AvahiStringList *txt, AvahiLookupResultFlags, void *self)
{
    auto *browser = static_cast<Backend *>(self);
    const std::string room = cleanUtf8(name, kMaxInstanceBytes);
    Instance *found = browser->instanceOf(room, {interface, protocol, name});
    if (!found)
        return;
    found->answered = true;
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        browser->maybeAllForNow();
        return;
    }
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    const RoomTxt values = parseTxt(txtStrings(txt));
    if (!found->resolved)
        found->order = ++browser->m_resolvedCount;
    found->resolved = true;
    found->room.kind = FoundRoom::Kind::Announced;
    found->room.name = room;
    found->room.hostNickname = values.hostNickname;
    found->room.address = text;
    found->room.port = port;
    found->room.online = values.online;
    found->room.locked = values.locked;
    found->room.tls = values.tls;
    found->room.fingerprint = values.fingerprint;
    // The record watch knows better where it has seen one.
    browser->applyTxt(*found);
    browser->show(room);
    browser->maybeAllForNow();
}

void RoomBrowser::Backend::show(const std::string &room)
{
    showBrowsedRoom(m_instances, room, m_owner);
}

} // namespace discovery
