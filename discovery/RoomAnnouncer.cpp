#include "RoomAnnouncer.h"

#include "AvahiLink.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QStringList>

#include <unistd.h>

namespace discovery {

namespace {

// An Avahi string list of `strings`; the caller frees it.
AvahiStringList *stringList(const std::vector<std::string> &strings)
{
    AvahiStringList *list = nullptr;
    for (auto it = strings.rbegin(); it != strings.rend(); ++it)
        list = avahi_string_list_add(list, it->c_str());
    return list;
}

struct ListFree {
    void operator()(AvahiStringList *list) const { avahi_string_list_free(list); }
};

// Avahi refused, in its words.
Unannounced avahiFailure(int error)
{
    Unannounced why;
    why.cause = Unannounced::Cause::Failed;
    why.detail = avahi_strerror(error);
    return why;
}

} // namespace

std::string describe(const Unannounced &why)
{
    using Cause = Unannounced::Cause;
    switch (why.cause) {
    case Cause::NoSystemBus:
        return "there is no D-Bus system bus to reach the Avahi daemon through";
    case Cause::NoDaemon:
        return why.daemonInstalled
                   ? "the Avahi daemon (avahi-daemon) is not running"
                   : "the Avahi daemon (avahi-daemon) is not running: it is not installed";
    case Cause::DaemonStopped:
        return "the Avahi daemon (avahi-daemon) stopped; the room is announced again once it "
               "is back";
    case Cause::Failed:
        return "Avahi: " + why.detail;
    case Cause::NotChosen:
    case Cause::NotConnected:
        break;
    }
    std::string names;
    for (const SkippedInterface &skipped : why.interfaces)
        names += (names.empty() ? "" : ", ") + discovery::describe(skipped);
    std::string text = "no network interface to announce the room on";
    if (why.cause == Cause::NotChosen)
        return text + ", only " + names + "; name one with --interface to announce on it";
    text += ": none is up with an IPv4 address";
    if (!names.empty())
        text += "; " + names;
    return text;
}

bool avahiDaemonInstalled()
{
    for (const char *path : {"/usr/sbin/avahi-daemon", "/sbin/avahi-daemon"})
        if (access(path, X_OK) == 0)
            return true;
    return false;
}

RoomAnnouncer::RoomAnnouncer(QObject *parent)
    : QObject(parent), m_interfaces(&systemInterfaces)
{
    m_updateTimer.setSingleShot(true);
    connect(&m_updateTimer, &QTimer::timeout, this, &RoomAnnouncer::pushCount);
    m_interfaceTimer.setInterval(kInterfaceCheckMs);
    connect(&m_interfaceTimer, &QTimer::timeout, this, &RoomAnnouncer::checkInterfaces);
}

RoomAnnouncer::~RoomAnnouncer() { withdraw(); }

void RoomAnnouncer::setInterfaceChoice(InterfaceChoice choice)
{
    m_choice = std::move(choice);
    if (m_active)
        refresh(false);
}

void RoomAnnouncer::announce(const Announcement &announcement)
{
    withdraw();
    m_active = true;
    m_daemonSeen = false;
    m_name = cleanUtf8(announcement.name, kMaxInstanceBytes);
    m_port = announcement.port;
    m_txt = announcement.txt;
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    m_lastUnavailable.reset();
    m_link = std::make_unique<AvahiLink>();
    connect(m_link.get(), &AvahiLink::running, this, &RoomAnnouncer::onRunning);
    connect(m_link.get(), &AvahiLink::aboutToStop, this, &RoomAnnouncer::onStopping);
    connect(m_link.get(), &AvahiLink::hostNameChanging, this, [this] {
        // Withdrawn while the daemon renames the machine; `running` follows.
        if (m_group)
            avahi_entry_group_reset(m_group);
        m_established = false;
        m_registered.clear();
    });
    connect(m_link.get(), &AvahiLink::availabilityChanged, this, [this] {
        if (m_link->availability() != AvahiLink::Availability::Running)
            refresh(false);
    });
    m_interfaceTimer.start();
    if (m_link->client())
        onRunning();
    else
        refresh(false);
}

void RoomAnnouncer::withdraw()
{
    m_active = false;
    m_established = false;
    m_updateTimer.stop();
    m_interfaceTimer.stop();
    m_registered.clear();
    m_chosen.clear();
    // Freeing the client frees its entry group; the daemon says goodbye.
    m_link.reset();
    m_group = nullptr;
}

void RoomAnnouncer::tellUnavailable(const Unannounced &why)
{
    // Once for each reason, not on every check.
    if (m_lastUnavailable == why)
        return;
    m_lastUnavailable = why;
    emit unavailable(why);
}

Unannounced RoomAnnouncer::daemonReason() const
{
    Unannounced why;
    switch (m_link ? m_link->availability() : AvahiLink::Availability::NoDaemon) {
    case AvahiLink::Availability::NoSystemBus:
        why.cause = Unannounced::Cause::NoSystemBus;
        break;
    case AvahiLink::Availability::NoDaemon:
        why.cause = m_daemonSeen ? Unannounced::Cause::DaemonStopped : Unannounced::Cause::NoDaemon;
        why.daemonInstalled = avahiDaemonInstalled();
        break;
    case AvahiLink::Availability::Failed:
    case AvahiLink::Availability::Running:
        why.cause = Unannounced::Cause::Failed;
        why.detail = m_link->reason();
        if (m_link->client())
            why.detail = avahi_strerror(avahi_client_errno(m_link->client()));
        break;
    }
    return why;
}

void RoomAnnouncer::onRunning()
{
    if (!m_active || !m_link || !m_link->client())
        return;
    m_daemonSeen = true;
    refresh(true);
}

void RoomAnnouncer::onStopping()
{
    // The client frees the group itself.
    m_group = nullptr;
    m_established = false;
    m_registered.clear();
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
        if (m_group && !m_registered.empty())
            avahi_entry_group_reset(m_group);
        m_established = false;
        m_registered.clear();
        Unannounced why;
        for (SkippedInterface &skipped : skippedInterfaces(all, m_choice))
            if (skipped.connected)
                why.interfaces.push_back(std::move(skipped));
        why.cause = Unannounced::Cause::NotChosen;
        if (why.interfaces.empty()) {
            why.cause = Unannounced::Cause::NotConnected;
            for (SkippedInterface &skipped : skippedInterfaces(all, m_choice))
                if (skipped.why == SkippedInterface::Why::Down ||
                    skipped.why == SkippedInterface::Why::NoAddress)
                    why.interfaces.push_back(std::move(skipped));
        }
        tellUnavailable(why);
        return;
    }
    if (!m_link || !m_link->client()) {
        tellUnavailable(daemonReason());
        return;
    }
    if (!m_group) {
        m_group = avahi_entry_group_new(m_link->client(), &RoomAnnouncer::groupCallback, this);
        if (!m_group) {
            tellUnavailable(daemonReason());
            return;
        }
        force = true;
    }
    std::vector<std::pair<unsigned, std::string>> now;
    for (const InterfaceFacts &facts : usable)
        now.emplace_back(facts.index, facts.name);
    if (force || now != m_registered)
        registerService(usable);
}

void RoomAnnouncer::groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self)
{
    static_cast<RoomAnnouncer *>(self)->onGroupState(group, state);
}

void RoomAnnouncer::onGroupState(AvahiEntryGroup *group, AvahiEntryGroupState state)
{
    // The first state may come from inside avahi_entry_group_new().
    if (!m_group)
        m_group = group;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        m_established = true;
        m_lastUnavailable.reset();
        QStringList names;
        for (const auto &[index, name] : m_registered)
            names << QString::fromStdString(name);
        emit established(QString::fromStdString(m_name), names);
        break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another machine's room has this name on the LAN.
        QTimer::singleShot(0, this, [this] {
            if (!m_group)
                return;
            takeAlternativeName();
            refresh(true);
        });
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        if (m_link && m_link->client())
            tellUnavailable(avahiFailure(avahi_client_errno(m_link->client())));
        break;
    default:
        break;
    }
}

void RoomAnnouncer::takeAlternativeName()
{
    char *next = avahi_alternative_service_name(m_name.c_str());
    m_name = cleanUtf8(next, kMaxInstanceBytes);
    avahi_free(next);
    m_established = false;
    emit renamed(QString::fromStdString(m_name));
}

void RoomAnnouncer::registerService(const std::vector<InterfaceFacts> &usable)
{
    if (!m_group)
        return;
    avahi_entry_group_reset(m_group);
    m_established = false;
    m_registered.clear();
    // Registered with the count (and the lock) as it is now.
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    const std::unique_ptr<AvahiStringList, ListFree> txt(stringList(txtStrings(m_txt)));
    // A name this machine's daemon already holds (another room here) is a
    // collision found at once, before anything goes out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int result = 0;
        m_registered.clear();
        for (const InterfaceFacts &facts : usable) {
            result = avahi_entry_group_add_service_strlst(
                m_group, static_cast<AvahiIfIndex>(facts.index), AVAHI_PROTO_INET,
                AvahiPublishFlags(0), m_name.c_str(), kServiceType, nullptr, nullptr, m_port,
                txt.get());
            if (result < 0)
                break;
            m_registered.emplace_back(facts.index, facts.name);
        }
        if (result == AVAHI_ERR_COLLISION) {
            avahi_entry_group_reset(m_group);
            takeAlternativeName();
            continue;
        }
        if (result < 0) {
            tellUnavailable(avahiFailure(result));
            avahi_entry_group_reset(m_group);
            m_registered.clear();
            return;
        }
        break;
    }
    if (const int result = avahi_entry_group_commit(m_group); result < 0)
        tellUnavailable(avahiFailure(result));
}

void RoomAnnouncer::setOnline(int online)
{
    m_txt.online = online;
    if (!m_active || m_updateTimer.isActive())
        return;
    const qint64 since = m_sinceUpdate.elapsed();
    if (since >= kMinUpdateMs)
        pushCount();
    else
        m_updateTimer.start(int(kMinUpdateMs - since));
}

void RoomAnnouncer::setLocked(bool locked)
{
    if (m_txt.locked == locked)
        return;
    m_txt.locked = locked;
    if (!m_active || !m_group || m_registered.empty())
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
    if (!m_group || m_registered.empty())
        return;
    const std::unique_ptr<AvahiStringList, ListFree> txt(stringList(txtStrings(m_txt)));
    for (const auto &[index, name] : m_registered) {
        const int result = avahi_entry_group_update_service_txt_strlst(
            m_group, static_cast<AvahiIfIndex>(index), AVAHI_PROTO_INET, AvahiPublishFlags(0),
            m_name.c_str(), kServiceType, nullptr, txt.get());
        if (result < 0) {
            // Out of step with the daemon (a rename under way): register afresh.
            refresh(true);
            return;
        }
    }
}

void RoomAnnouncer::checkInterfaces() { refresh(false); }

} // namespace discovery
