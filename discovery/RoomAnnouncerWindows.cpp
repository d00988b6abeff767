// RoomAnnouncer on Windows: one registration with the system's DNS-SD
// (DnsServiceRegister, DnsSdWindows.h) per interface announced on.
//
// Where it differs from Avahi's:
// - The system has no call to change a registered TXT record: a new count
//   (at most once a second, as on Linux) or lock is a new registration,
//   the old one withdrawn.
// - A name another room holds is the system's responder's to settle; the
//   name it registers is the one its answer gives, and a different one is
//   told as renamed.
// - Where dnsapi.dll lacks the DNS-SD functions (older Windows, Wine), the
//   room is not announced, for the reason Cause::NoDaemon gives.

#include "RoomAnnouncer.h"

#include "DaemonWords.h"
#include "DnsSdWindows.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>

namespace discovery {

namespace {
// This machine's name as the LAN's multicast DNS knows it.
std::wstring hostName()
{
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0)
        return L"lanchat.local";
    return std::wstring(name, size) + L".local";
}

// "name._lanchat._tcp.local" less the service's part.
std::string instanceOf(const std::wstring &fullName)
{
    const std::wstring suffix = L"." + dnssd::serviceDomain();
    std::wstring name = fullName;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return dnssd::utf8(name.c_str());
}
} // namespace

std::string daemonWords(const Unannounced &why)
{
    using Cause = Unannounced::Cause;
    switch (why.cause) {
    case Cause::NoSystemBus:
    case Cause::NoDaemon:
    case Cause::DaemonStopped:
        return "the room cannot be announced: " +
               (why.detail.empty() ? std::string("this system has no DNS-SD") : why.detail);
    case Cause::Failed:
        return "DNS-SD: " + why.detail;
    case Cause::NotChosen:
    case Cause::NotConnected:
        break;
    }
    return {};
}

bool dnsSdInstalled() { return dnssd::api() != nullptr; }

// The registrations made with the system, and those withdrawn whose
// withdrawal the system has not confirmed yet (it still reads them).
class RoomAnnouncer::Backend {
public:
    struct Registration {
        explicit Registration(QObject *owner) : relay(owner) {}
        ~Registration()
        {
            if (instance)
                dnssd::api()->freeInstance(instance);
        }
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

        dnssd::Relay relay;
        PDNS_SERVICE_INSTANCE instance = nullptr;
        DNS_SERVICE_REGISTER_REQUEST request{};
        unsigned index = 0;
        bool confirmed = false;
    };

    explicit Backend(RoomAnnouncer &owner) : m_owner(owner) {}
    ~Backend() { withdrawAll(); }
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    const dnssd::Api *api = dnssd::api();
    // Keyed by the relay's context, which the system's answer brings back.
    std::map<void *, std::unique_ptr<Registration>> current;
    std::map<void *, std::unique_ptr<Registration>> withdrawn;
    // The system's words for the last refusal.
    std::string failure;

    // Registers `name` on the interface; false (and `failure` set) when the
    // system refuses at once.
    bool add(const std::string &name, std::uint16_t port, const std::vector<std::string> &txt,
             unsigned index)
    {
        auto registration = std::make_unique<Registration>(&m_owner);
        std::vector<std::wstring> keys, values;
        for (const std::string &entry : txt) {
            const std::size_t equals = entry.find('=');
            keys.push_back(dnssd::wide(entry.substr(0, equals)));
            values.push_back(equals == std::string::npos ? std::wstring()
                                                         : dnssd::wide(entry.substr(equals + 1)));
        }
        std::vector<PCWSTR> keyPointers, valuePointers;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keyPointers.push_back(keys[i].c_str());
            valuePointers.push_back(values[i].c_str());
        }
        const std::wstring full = dnssd::wide(name) + L"." + dnssd::serviceDomain();
        const std::wstring host = hostName();
        registration->instance = api->constructInstance(
            full.c_str(), host.c_str(), nullptr, nullptr, port, 0, 0,
            static_cast<DWORD>(keyPointers.size()), keyPointers.data(), valuePointers.data());
        if (!registration->instance) {
            failure = "the system could not make the service record";
            return false;
        }
        DNS_SERVICE_REGISTER_REQUEST &request = registration->request;
        request.Version = DNS_QUERY_REQUEST_VERSION1;
        request.InterfaceIndex = index;
        request.pServiceInstance = registration->instance;
        request.pRegisterCompletionCallback = &Backend::completed;
        request.pQueryContext = registration->relay.context();
        request.hCredentials = nullptr;
        request.unicastEnabled = FALSE;
        registration->index = index;
        const DWORD status = api->registerService(&request, nullptr);
        if (status != dnssd::kRequestPending) {
            failure = dnssd::statusWords(status);
            return false;
        }
        current.emplace(registration->relay.context(), std::move(registration));
        return true;
    }

    // Withdraws every registration; the goodbye goes out at once.
    void withdrawAll()
    {
        if (!api)
            return;
        for (auto &[context, registration] : current) {
            if (api->deregisterService(&registration->request, nullptr) ==
                dnssd::kRequestPending)
                withdrawn.emplace(context, std::move(registration));
        }
        current.clear();
    }

private:
    // On a thread of the system's: the answer to a registration, or to a
    // withdrawal.
    static VOID WINAPI completed(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance)
    {
        std::wstring name;
        if (instance) {
            if (instance->pszInstanceName)
                name = instance->pszInstanceName;
            dnssd::api()->freeInstance(instance);
        }
        dnssd::Relay::post(context, [context, status, name](QObject *receiver) {
            static_cast<RoomAnnouncer *>(receiver)->m_backend->answered(context, status, name);
        });
    }

    void answered(void *context, DWORD status, const std::wstring &name);

    RoomAnnouncer &m_owner;
};

RoomAnnouncer::RoomAnnouncer(QObject *parent)
    : QObject(parent), m_backend(std::make_unique<Backend>(*this)),
      m_interfaces(&systemInterfaces)
{
    m_updateTimer.setSingleShot(true);
    connect(&m_updateTimer, &QTimer::timeout, this, &RoomAnnouncer::pushCount);
    m_interfaceTimer.setInterval(kInterfaceCheckMs);
    connect(&m_interfaceTimer, &QTimer::timeout, this, &RoomAnnouncer::checkInterfaces);
}

RoomAnnouncer::~RoomAnnouncer() { withdraw(); }

void RoomAnnouncer::announce(const Announcement &announcement)
{
    begin(announcement);
    m_backend->failure.clear();
    // The system's DNS-SD has no daemon to wait for: it is there or not.
    m_daemonSeen = m_backend->api != nullptr;
    m_interfaceTimer.start();
    refresh(true);
}

void RoomAnnouncer::withdraw()
{
    m_active = false;
    m_established = false;
    m_updateTimer.stop();
    m_interfaceTimer.stop();
    m_registered.clear();
    m_chosen.clear();
    if (m_backend->api)
        m_backend->withdrawAll();
}

Unannounced RoomAnnouncer::daemonReason() const
{
    Unannounced why;
    if (!m_backend->api) {
        why.cause = Unannounced::Cause::NoDaemon;
        why.detail = dnssd::missingReason();
        why.daemonInstalled = false;
        return why;
    }
    why.cause = Unannounced::Cause::Failed;
    why.detail = m_backend->failure;
    return why;
}

void RoomAnnouncer::refresh(bool force)
{
    if (!m_active)
        return;
    // Read once: what is registered is the very set that was looked at.
    const std::vector<InterfaceFacts> all = m_interfaces();
    const std::vector<InterfaceFacts> usable = usableInterfaces(all, m_choice);
    m_chosen.clear();
    for (const InterfaceFacts &facts : usable)
        m_chosen.push_back(facts.name);
    if (usable.empty()) {
        // Nothing the others could hear it on: what is on the LAN goes.
        if (m_backend->api)
            m_backend->withdrawAll();
        m_established = false;
        m_registered.clear();
        tellUnavailable(noInterface(all));
        return;
    }
    if (!m_backend->api) {
        tellUnavailable(daemonReason());
        return;
    }
    std::vector<std::pair<unsigned, std::string>> now;
    for (const InterfaceFacts &facts : usable)
        now.emplace_back(facts.index, facts.name);
    if (force || now != m_registered)
        registerService(usable);
}

void RoomAnnouncer::registerService(const std::vector<InterfaceFacts> &usable)
{
    m_backend->withdrawAll();
    m_established = false;
    m_registered.clear();
    // Registered with the count (and the lock) as it is now.
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    const std::vector<std::string> txt = txtStrings(m_txt);
    for (const InterfaceFacts &facts : usable) {
        if (!m_backend->add(m_name, m_port, txt, facts.index)) {
            m_backend->withdrawAll();
            m_registered.clear();
            tellUnavailable(daemonReason());
            return;
        }
        m_registered.emplace_back(facts.index, facts.name);
    }
}

void RoomAnnouncer::Backend::answered(void *context, DWORD status, const std::wstring &name)
{
    // A withdrawal confirmed: the system reads that registration no more.
    if (withdrawn.erase(context) > 0)
        return;
    const auto found = current.find(context);
    if (found == current.end())
        return;
    RoomAnnouncer &announcer = m_owner;
    if (status != ERROR_SUCCESS) {
        failure = dnssd::statusWords(status);
        announcer.tellUnavailable(announcer.daemonReason());
        return;
    }
    found->second->confirmed = true;
    // The name the system registered: its responder's, where another room
    // had ours.
    const std::string given = cleanUtf8(instanceOf(name), kMaxInstanceBytes);
    if (!given.empty() && given != announcer.m_name) {
        announcer.m_name = given;
        emit announcer.renamed(QString::fromStdString(given));
    }
    if (!std::all_of(current.begin(), current.end(),
                     [](const auto &entry) { return entry.second->confirmed; }))
        return;
    announcer.m_established = true;
    announcer.m_lastUnavailable.reset();
    QStringList names;
    for (const auto &[index, interfaceName] : announcer.m_registered)
        names << QString::fromStdString(interfaceName);
    emit announcer.established(QString::fromStdString(announcer.m_name), names);
}

void RoomAnnouncer::setLocked(bool locked)
{
    if (m_txt.locked == locked)
        return;
    m_txt.locked = locked;
    if (!m_active || m_registered.empty())
        return;
    // Told at once, unlike the count: the host locked the room on purpose,
    // and nobody is to try it meanwhile. The count goes along as it stands.
    pushCount();
}

void RoomAnnouncer::pushCount()
{
    if (m_txt.online == m_sentOnline && m_txt.locked == m_sentLocked)
        return;
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    if (m_registered.empty())
        return;
    // No call changes a registered TXT record: registered afresh.
    refresh(true);
}

} // namespace discovery
