// RoomBrowser on Windows: the system's DNS-SD browse for the service type,
// and a resolve of each instance it reports (DnsSdWindows.h).
//
// Where it differs from Avahi's:
// - The system says no "all for now": allForNow comes once kFirstAnswersMs
//   have passed since the browse began (multicast DNS answers a question
//   within about a second) and every instance seen by then has been
//   resolved or given up.
// - A resolve answers once; an instance reported again (its records
//   announced anew, as a Windows room does for a new count) is resolved
//   again. No record browser follows a TXT record on its own.
// - The browse does not say on which interface it saw an instance: a room
//   is one instance per announced name.
// - Where dnsapi.dll lacks the DNS-SD functions (older Windows, Wine), the
//   browser is not available, as Availability::NoDaemon with the reason.

#include "RoomBrowser.h"

#include "BrowsedInstances.h"
#include "DnsSdWindows.h"
#include "RoomRecord.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace discovery {

namespace {
// How long the first answers of the LAN are waited for before "all for now".
constexpr int kFirstAnswersMs = 2000;

// "name._lanchat._tcp.local" less the service's part; empty for another
// service's name.
std::string instanceName(const std::wstring &fullName)
{
    const std::wstring suffix = L"." + dnssd::serviceDomain();
    if (fullName.size() <= suffix.size() ||
        fullName.compare(fullName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    return dnssd::utf8(fullName.substr(0, fullName.size() - suffix.size()).c_str());
}

// What a resolve brought back, copied off the system's thread.
struct Resolved {
    bool found = false;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::string> txt;
};
} // namespace

class RoomBrowser::Backend {
public:
    explicit Backend(RoomBrowser &owner);
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    Availability availability() const
    {
        return m_api ? Availability::Running : Availability::NoDaemon;
    }
    std::string reason() const { return m_api ? std::string() : dnssd::missingReason(); }

private:
    struct Instance {
        std::unique_ptr<dnssd::Relay> relay;
        std::wstring query;
        DNS_SERVICE_RESOLVE_REQUEST request{};
        DNS_SERVICE_CANCEL cancel{};
        bool resolving = false;
        bool resolved = false;
        // The resolve has answered, found or failed: "all for now" waits for it.
        bool answered = false;
        FoundRoom room;
        // The order it was resolved in: the earliest shows.
        std::uint64_t order = 0;
    };
    // Cleaned room name -> announced name -> its instance.
    using Instances = std::map<std::string, Instance>;

    static VOID WINAPI browsed(DWORD status, PVOID context, PDNS_RECORD records);
    static VOID WINAPI resolvedCallback(DWORD status, PVOID context,
                                        PDNS_SERVICE_INSTANCE instance);
    void onBrowsed(DWORD status, const std::vector<std::pair<std::wstring, DWORD>> &pointers);
    void onResolved(void *context, const Resolved &result);
    void added(const std::string &name);
    void removed(const std::string &name);
    void resolve(const std::string &room, const std::string &name, Instance &instance);
    void cancel(Instance &instance);
    void show(const std::string &room);
    void forgetAll();
    void maybeAllForNow();

    RoomBrowser &m_owner;
    const dnssd::Api *m_api = dnssd::api();
    dnssd::Relay m_relay;
    std::wstring m_query;
    DNS_SERVICE_BROWSE_REQUEST m_request{};
    DNS_SERVICE_CANCEL m_cancel{};
    bool m_browsing = false;
    std::map<std::string, Instances> m_instances;
    // A resolve's context -> (cleaned room name, announced name).
    std::map<void *, std::pair<std::string, std::string>> m_resolves;
    std::uint64_t m_resolvedCount = 0;
    QTimer m_firstAnswers;
    bool m_timeUp = false;
    bool m_toldAllForNow = false;
};

RoomBrowser::RoomBrowser(QObject *parent) : QObject(parent)
{
    m_backend = std::make_unique<Backend>(*this);
}

RoomBrowser::~RoomBrowser() { m_backend.reset(); }

bool RoomBrowser::available() const { return availability() == Availability::Running; }

std::string RoomBrowser::reason() const { return m_backend->reason(); }

Availability RoomBrowser::availability() const { return m_backend->availability(); }

RoomBrowser::Backend::Backend(RoomBrowser &owner) : m_owner(owner), m_relay(&owner)
{
    if (!m_api)
        return;
    m_firstAnswers.setSingleShot(true);
    QObject::connect(&m_firstAnswers, &QTimer::timeout, &m_owner, [this] {
        m_timeUp = true;
        maybeAllForNow();
    });
    m_query = dnssd::serviceDomain();
    m_request.Version = DNS_QUERY_REQUEST_VERSION1;
    // Every interface: the system's own rule of where it asks.
    m_request.InterfaceIndex = 0;
    m_request.QueryName = m_query.c_str();
    m_request.pBrowseCallback = &Backend::browsed;
    m_request.pQueryContext = m_relay.context();
    const DNS_STATUS status = m_api->browse(&m_request, &m_cancel);
    if (status != dnssd::kRequestPending) {
        // Told once the finder is listening, as Avahi's failure is.
        const std::string reason = dnssd::statusWords(status);
        QTimer::singleShot(0, &m_owner, [this, reason] { emit m_owner.failed(reason); });
        return;
    }
    m_browsing = true;
    m_firstAnswers.start(kFirstAnswersMs);
}

RoomBrowser::Backend::~Backend()
{
    // Nothing is told of what goes now.
    if (m_browsing)
        m_api->browseCancel(&m_cancel);
    for (auto &[room, instances] : m_instances)
        for (auto &[name, instance] : instances)
            cancel(instance);
}

VOID WINAPI RoomBrowser::Backend::browsed(DWORD status, PVOID context, PDNS_RECORD records)
{
    std::vector<std::pair<std::wstring, DWORD>> pointers;
    for (PDNS_RECORD record = records; record; record = record->pNext)
        if (record->wType == DNS_TYPE_PTR && record->Data.PTR.pNameHost)
            pointers.emplace_back(record->Data.PTR.pNameHost, record->dwTtl);
    if (records)
        dnssd::api()->free(records, DnsFreeRecordList);
    dnssd::Relay::post(context, [status, pointers](QObject *receiver) {
        static_cast<RoomBrowser *>(receiver)->m_backend->onBrowsed(status, pointers);
    });
}

void RoomBrowser::Backend::onBrowsed(DWORD status,
                                     const std::vector<std::pair<std::wstring, DWORD>> &pointers)
{
    if (!m_browsing)
        return;
    if (status == ERROR_CANCELLED)
        return;
    if (status != ERROR_SUCCESS) {
        // A failed browse reports nothing more: it and what it found go.
        m_browsing = false;
        forgetAll();
        emit m_owner.failed(dnssd::statusWords(status));
        return;
    }
    for (const auto &[fullName, ttl] : pointers) {
        const std::string name = instanceName(fullName);
        if (name.empty())
            continue;
        // A record with no time to live is the room's goodbye.
        if (ttl == 0)
            removed(name);
        else
            added(name);
    }
}

void RoomBrowser::Backend::added(const std::string &name)
{
    const std::string room = cleanUtf8(name, kMaxInstanceBytes);
    Instance &instance = m_instances[room][name];
    if (instance.resolving)
        return;
    resolve(room, name, instance);
}

void RoomBrowser::Backend::resolve(const std::string &room, const std::string &name,
                                   Instance &instance)
{
    cancel(instance);
    instance.relay = std::make_unique<dnssd::Relay>(&m_owner);
    instance.query = dnssd::wide(name) + L"." + dnssd::serviceDomain();
    instance.request = {};
    instance.request.Version = DNS_QUERY_REQUEST_VERSION1;
    instance.request.InterfaceIndex = 0;
    instance.request.QueryName = instance.query.data();
    instance.request.pResolveCompletionCallback = &Backend::resolvedCallback;
    instance.request.pQueryContext = instance.relay->context();
    m_resolves[instance.relay->context()] = {room, name};
    const DNS_STATUS status = m_api->resolve(&instance.request, &instance.cancel);
    instance.resolving = status == dnssd::kRequestPending;
    // No resolve, no answer to wait for.
    if (!instance.resolving)
        instance.answered = true;
}

void RoomBrowser::Backend::cancel(Instance &instance)
{
    if (instance.resolving)
        m_api->resolveCancel(&instance.cancel);
    instance.resolving = false;
    if (instance.relay)
        m_resolves.erase(instance.relay->context());
    instance.relay.reset();
}

VOID WINAPI RoomBrowser::Backend::resolvedCallback(DWORD status, PVOID context,
                                                   PDNS_SERVICE_INSTANCE instance)
{
    Resolved result;
    if (instance) {
        if (status == ERROR_SUCCESS && instance->ip4Address) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(instance->ip4Address);
            result.found = true;
            result.address = std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
                             std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
            result.port = instance->wPort;
            for (DWORD i = 0; i < instance->dwPropertyCount; ++i)
                result.txt.push_back(dnssd::utf8(instance->keys[i]) + '=' +
                                     dnssd::utf8(instance->values[i]));
        }
        dnssd::api()->freeInstance(instance);
    }
    dnssd::Relay::post(context, [context, result](QObject *receiver) {
        static_cast<RoomBrowser *>(receiver)->m_backend->onResolved(context, result);
    });
}

void RoomBrowser::Backend::onResolved(void *context, const Resolved &result)
{
    const auto which = m_resolves.find(context);
    if (which == m_resolves.end())
        return;
    const auto [room, name] = which->second;
    const auto instances = m_instances.find(room);
    if (instances == m_instances.end() || !instances->second.count(name))
        return;
    Instance &found = instances->second.at(name);
    found.resolving = false;
    found.answered = true;
    if (!result.found) {
        maybeAllForNow();
        return;
    }
    const RoomTxt values = parseTxt(result.txt);
    if (!found.resolved)
        found.order = ++m_resolvedCount;
    found.resolved = true;
    found.room.kind = FoundRoom::Kind::Announced;
    found.room.name = room;
    found.room.hostNickname = values.hostNickname;
    found.room.address = result.address;
    found.room.port = result.port;
    found.room.online = values.online;
    found.room.locked = values.locked;
    found.room.tls = values.tls;
    found.room.fingerprint = values.fingerprint;
    show(room);
    maybeAllForNow();
}

void RoomBrowser::Backend::removed(const std::string &name)
{
    const std::string room = cleanUtf8(name, kMaxInstanceBytes);
    const auto instances = m_instances.find(room);
    if (instances == m_instances.end())
        return;
    const auto instance = instances->second.find(name);
    if (instance == instances->second.end())
        return;
    cancel(instance->second);
    instances->second.erase(instance);
    show(room);
    // The one a resolve was awaited for may have been it.
    maybeAllForNow();
}

void RoomBrowser::Backend::show(const std::string &room)
{
    showBrowsedRoom(m_instances, room, m_owner);
}

void RoomBrowser::Backend::forgetAll()
{
    forgetBrowsedRooms(m_instances, [this](Instance &instance) { cancel(instance); }, m_owner);
}

void RoomBrowser::Backend::maybeAllForNow()
{
    if (!m_timeUp || m_toldAllForNow)
        return;
    for (const auto &[room, instances] : m_instances)
        for (const auto &[name, instance] : instances)
            if (!instance.answered)
                return;
    m_toldAllForNow = true;
    emit m_owner.allForNow();
}

} // namespace discovery
