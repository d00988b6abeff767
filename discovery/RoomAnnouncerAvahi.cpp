// RoomAnnouncer on Linux: one Avahi entry group on the daemon's link
// (AvahiLink.h), a service in it per interface announced on.

#include "RoomAnnouncer.h"

#include "AvahiLink.h"
#include "DaemonWords.h"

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
    // avahi_string_list_add() puts each string at the head of the list, so walking backwards keeps
    // the order: for {a, b} it adds b, then a, and the list reads a, b. Empty `strings` gives a
    // null list, which Avahi takes as an empty one.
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

// The daemon's link and the entry group made on it while a room is announced.
class RoomAnnouncer::Backend {
public:
    // Static because Avahi's C API takes a plain function pointer; `self` is the RoomAnnouncer
    // that refresh() hands to avahi_entry_group_new().
    static void groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self);
    static void onGroupState(RoomAnnouncer &announcer, AvahiEntryGroup *group,
                             AvahiEntryGroupState state);

    std::unique_ptr<AvahiLink> link;
    // Owned by the link's client, so it must be nulled whenever that client goes. Null also tells
    // refresh() to make a new group and register afresh.
    AvahiEntryGroup *group = nullptr;
};

std::string daemonWords(const Unannounced &why)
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
    // describe() words these two itself and does not come here for them; they are listed so that
    // the switch names each cause.
    case Cause::NotChosen:
    case Cause::NotConnected:
        break;
    }
    return {};
}

bool dnsSdInstalled()
{
    for (const char *path : {"/usr/sbin/avahi-daemon", "/sbin/avahi-daemon"})
        if (access(path, X_OK) == 0)
            return true;
    return false;
}

RoomAnnouncer::RoomAnnouncer(QObject *parent)
    : QObject(parent), m_backend(std::make_unique<Backend>()), m_interfaces(&systemInterfaces)
{
    // setOnline() starts this for the rest of the interval: 300 ms after the last update it runs
    // 700 ms. Counts that arrive meanwhile are only stored, and pushCount() reads the latest when
    // it fires.
    m_updateTimer.setSingleShot(true);
    connect(&m_updateTimer, &QTimer::timeout, this, &RoomAnnouncer::pushCount);
    m_interfaceTimer.setInterval(kInterfaceCheckMs);
    connect(&m_interfaceTimer, &QTimer::timeout, this, &RoomAnnouncer::checkInterfaces);
}

RoomAnnouncer::~RoomAnnouncer() { withdraw(); }

void RoomAnnouncer::announce(const Announcement &announcement)
{
    begin(announcement);
    // Reset for each room, so that a daemon absent from the start is told as NoDaemon and only one
    // that has answered as DaemonStopped.
    m_daemonSeen = false;
    m_backend->link = std::make_unique<AvahiLink>();
    connect(m_backend->link.get(), &AvahiLink::running, this, &RoomAnnouncer::onRunning);
    connect(m_backend->link.get(), &AvahiLink::aboutToStop, this, &RoomAnnouncer::onStopping);
    connect(m_backend->link.get(), &AvahiLink::hostNameChanging, this, [this] {
        // Withdrawn while the daemon renames the machine; `running` follows.
        if (m_backend->group)
            avahi_entry_group_reset(m_backend->group);
        m_established = false;
        m_registered.clear();
    });
    // Running is left to onRunning(). The other states go through refresh() instead of being told
    // directly, so that a missing interface is still the reason given first.
    connect(m_backend->link.get(), &AvahiLink::availabilityChanged, this, [this] {
        if (m_backend->link->availability() != AvahiLink::Availability::Running)
            refresh(false);
    });
    m_interfaceTimer.start();
    // The link may have its client as soon as it is constructed. A signal sent by then came before
    // the connects above, so onRunning() is called by hand.
    if (m_backend->link->client())
        onRunning();
    else
        refresh(false);
}

void RoomAnnouncer::withdraw()
{
    // Also run by begin() and the destructor, so it has to work with no room announced. With
    // m_active false, a late refresh() or onRunning() returns at once.
    m_active = false;
    m_established = false;
    m_updateTimer.stop();
    m_interfaceTimer.stop();
    m_registered.clear();
    m_chosen.clear();
    // Freeing the client frees its entry group; the daemon says goodbye.
    m_backend->link.reset();
    // The pointer would dangle now that its client is gone, and the next announce() would use it.
    m_backend->group = nullptr;
}

Unannounced RoomAnnouncer::daemonReason() const
{
    Unannounced why;
    switch (m_backend->link ? m_backend->link->availability() : AvahiLink::Availability::NoDaemon) {
    case AvahiLink::Availability::NoSystemBus:
        why.cause = Unannounced::Cause::NoSystemBus;
        break;
    case AvahiLink::Availability::NoDaemon:
        why.cause = m_daemonSeen ? Unannounced::Cause::DaemonStopped : Unannounced::Cause::NoDaemon;
        why.daemonInstalled = dnsSdInstalled();
        break;
    case AvahiLink::Availability::Failed:
    // Running gets here when the client exists but avahi_entry_group_new() failed; the client's
    // own error then replaces the link's reason.
    case AvahiLink::Availability::Running:
        why.cause = Unannounced::Cause::Failed;
        why.detail = m_backend->link->reason();
        if (m_backend->link->client())
            why.detail = avahi_strerror(avahi_client_errno(m_backend->link->client()));
        break;
    }
    return why;
}

void RoomAnnouncer::onRunning()
{
    if (!m_active || !m_backend->link || !m_backend->link->client())
        return;
    m_daemonSeen = true;
    // Forced, because the daemon may be new or the machine renamed: the entries have to be made
    // again even where the interfaces are the same.
    refresh(true);
}

void RoomAnnouncer::onStopping()
{
    // The client frees the group itself.
    m_backend->group = nullptr;
    m_established = false;
    // Emptied so that the next refresh() with a client sees a difference and registers again.
    m_registered.clear();
}

void RoomAnnouncer::refresh(bool force)
{
    if (!m_active)
        return;
    // Read once: what is registered is the very set that was looked at.
    const std::vector<InterfaceFacts> all = m_interfaces();
    const std::vector<InterfaceFacts> usable = usableInterfaces(all, m_choice);
    // Filled before the daemon is looked at, so chosenInterfaces() has an answer even while there
    // is none.
    m_chosen.clear();
    for (const InterfaceFacts &facts : usable)
        m_chosen.push_back(facts.name);
    if (usable.empty()) {
        // Nothing the others could hear it on: what is on the LAN goes.
        if (m_backend->group && !m_registered.empty())
            avahi_entry_group_reset(m_backend->group);
        m_established = false;
        m_registered.clear();
        tellUnavailable(noInterface(all));
        return;
    }
    if (!m_backend->link || !m_backend->link->client()) {
        tellUnavailable(daemonReason());
        return;
    }
    if (!m_backend->group) {
        m_backend->group = avahi_entry_group_new(m_backend->link->client(), &RoomAnnouncer::Backend::groupCallback, this);
        if (!m_backend->group) {
            tellUnavailable(daemonReason());
            return;
        }
        // A new group holds no entries, whatever m_registered says.
        force = true;
    }
    // Index and name are both compared: an adapter that comes back as (3, eth0) after (2, eth0) is
    // a change, since the entries are bound to the index.
    std::vector<std::pair<unsigned, std::string>> now;
    for (const InterfaceFacts &facts : usable)
        now.emplace_back(facts.index, facts.name);
    if (force || now != m_registered)
        registerService(usable);
}

void RoomAnnouncer::Backend::groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state,
                                          void *self)
{
    onGroupState(*static_cast<RoomAnnouncer *>(self), group, state);
}

void RoomAnnouncer::Backend::onGroupState(RoomAnnouncer &announcer, AvahiEntryGroup *group,
                                         AvahiEntryGroupState state)
{
    // The first state may come from inside avahi_entry_group_new().
    if (!announcer.m_backend->group)
        announcer.m_backend->group = group;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        announcer.m_established = true;
        // Forgotten once the room is out, so that the same reason is told again if it comes back
        // later.
        announcer.m_lastUnavailable.reset();
        QStringList names;
        for (const auto &[index, name] : announcer.m_registered)
            names << QString::fromStdString(name);
        emit announcer.established(QString::fromStdString(announcer.m_name), names);
        break;
    }
    // The rename is put off to the event loop, so the group is not reset and refilled inside its
    // own callback. The room may be withdrawn before it runs, hence the check of the group; as the
    // timer's context, `announcer` cancels it if destroyed.
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another machine's room has this name on the LAN.
        QTimer::singleShot(0, &announcer, [&announcer] {
            if (!announcer.m_backend->group)
                return;
            announcer.takeAlternativeName();
            announcer.refresh(true);
        });
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        if (announcer.m_backend->link && announcer.m_backend->link->client())
            announcer.tellUnavailable(avahiFailure(avahi_client_errno(announcer.m_backend->link->client())));
        break;
    default:
        break;
    }
}

void RoomAnnouncer::takeAlternativeName()
{
    // "Lounge" becomes "Lounge #2", and that "Lounge #3". The string is Avahi's allocation, copied
    // into m_name before it is freed. m_name keeps the new name for later registrations too.
    char *next = avahi_alternative_service_name(m_name.c_str());
    m_name = cleanUtf8(next, kMaxInstanceBytes);
    avahi_free(next);
    m_established = false;
    emit renamed(QString::fromStdString(m_name));
}

void RoomAnnouncer::registerService(const std::vector<InterfaceFacts> &usable)
{
    if (!m_backend->group)
        return;
    // The old entries go first, or adding the same name again would collide with the room's own.
    avahi_entry_group_reset(m_backend->group);
    m_established = false;
    m_registered.clear();
    // Registered with the count (and the lock) as it is now.
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    // A registration carries the count, so it counts as an update: setOnline() waits out the
    // interval from here.
    m_sinceUpdate.start();
    const std::unique_ptr<AvahiStringList, ListFree> txt(stringList(txtStrings(m_txt)));
    // A name this machine's daemon already holds (another room here) is a
    // collision found at once, before anything goes out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int result = 0;
        // Each attempt starts over on all interfaces, so that they share one name. If eth0 takes
        // "Lounge" but wlan0 refuses it, both are tried again with "Lounge #2".
        m_registered.clear();
        for (const InterfaceFacts &facts : usable) {
            result = avahi_entry_group_add_service_strlst(
                m_backend->group, static_cast<AvahiIfIndex>(facts.index), AVAHI_PROTO_INET,
                AvahiPublishFlags(0), m_name.c_str(), kServiceType, nullptr, nullptr, m_port,
                txt.get());
            if (result < 0)
                break;
            m_registered.emplace_back(facts.index, facts.name);
        }
        if (result == AVAHI_ERR_COLLISION) {
            avahi_entry_group_reset(m_backend->group);
            takeAlternativeName();
            continue;
        }
        // Other errors end the attempt. With m_registered left empty, the next interface check
        // differs from it and tries again, while tellUnavailable() keeps a repeated reason quiet.
        if (result < 0) {
            tellUnavailable(avahiFailure(result));
            avahi_entry_group_reset(m_backend->group);
            m_registered.clear();
            return;
        }
        break;
    }
    // Success here only means the daemon took the request; the room counts as established when
    // onGroupState() hears so.
    if (const int result = avahi_entry_group_commit(m_backend->group); result < 0)
        tellUnavailable(avahiFailure(result));
}

void RoomAnnouncer::setLocked(bool locked)
{
    if (m_txt.locked == locked)
        return;
    m_txt.locked = locked;
    // With nothing registered the lock is only stored; registerService() sends it along from
    // m_txt.
    if (!m_active || !m_backend->group || m_registered.empty())
        return;
    // Told at once, unlike the count: the host locked the room on purpose,
    // and nobody is to try it meanwhile. The count goes along as it stands.
    pushCount();
}

void RoomAnnouncer::pushCount()
{
    // Compared with what was last sent, not last set: a count going 5, 6, 5 within the interval
    // sends nothing.
    if (m_txt.online == m_sentOnline && m_txt.locked == m_sentLocked)
        return;
    m_sentOnline = m_txt.online;
    m_sentLocked = m_txt.locked;
    m_sinceUpdate.start();
    if (!m_backend->group || m_registered.empty())
        return;
    const std::unique_ptr<AvahiStringList, ListFree> txt(stringList(txtStrings(m_txt)));
    for (const auto &[index, name] : m_registered) {
        // Changes the TXT in place, with no reset or commit, so the room does not vanish from
        // browsers. Interface, protocol, name and type must match those the service was added
        // with, or the daemon does not find it.
        const int result = avahi_entry_group_update_service_txt_strlst(
            m_backend->group, static_cast<AvahiIfIndex>(index), AVAHI_PROTO_INET, AvahiPublishFlags(0),
            m_name.c_str(), kServiceType, nullptr, txt.get());
        if (result < 0) {
            // Out of step with the daemon (a rename under way): register afresh.
            refresh(true);
            // The loop must end here: refresh() may have cleared and refilled m_registered, which
            // it is iterating over. The new registration carries the current count and lock to the
            // other interfaces as well.
            return;
        }
    }
}

} // namespace discovery
