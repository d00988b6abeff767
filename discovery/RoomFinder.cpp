/*
 * Feeds one room model from two sources: announcements a browser reports between start and stop,
 * and addresses a probe finds on request. Both arrive as signals, and their entries are cleared
 * separately, so ending one source leaves the other's rooms alone. A failed browse is kept apart
 * from the daemon's state and outranks it when the note is rebuilt.
 */
#include "RoomFinder.h"

#include "RoomBrowser.h"

namespace discovery {

namespace {

std::optional<ListingNote> noteFor(Availability availability, const std::string &reason)
{
    switch (availability) {
    case Availability::Running:
        return std::nullopt;
    case Availability::NoDaemon:
        return ListingNote{ListingNote::Cause::NoDaemon, reason};
    case Availability::NoSystemBus:
        return ListingNote{ListingNote::Cause::NoSystemBus, reason};
    case Availability::Failed:
        return ListingNote{ListingNote::Cause::ClientFailed, reason};
    }
    return std::nullopt;
}

} // namespace

RoomFinder::RoomFinder(QObject *parent) : QObject(parent)
{
    // Connected once, since the probe lives as long as the finder; the browser's signals need
    // connecting again at each start.
    connect(&m_search, &SubnetProbe::found, this, [this](const QString &address, std::uint16_t port) {
        m_rooms.addProbed(address.toStdString(), port);
    });
    connect(&m_search, &SubnetProbe::progress, this, &RoomFinder::searchProgress);
    connect(&m_search, &SubnetProbe::finished, this, &RoomFinder::searchFinished);
}

RoomFinder::~RoomFinder() = default;

void RoomFinder::start()
{
    if (m_browser)
        return;
    m_browseFailure.reset();
    m_browser = std::make_unique<RoomBrowser>();
    RoomBrowser *browser = m_browser.get();
    connect(browser, &RoomBrowser::roomSeen, this,
            [this](const FoundRoom &room) { m_rooms.setAnnounced(room); });
    connect(browser, &RoomBrowser::roomGone, this,
            [this](const std::string &name) { m_rooms.removeAnnounced(name); });
    connect(browser, &RoomBrowser::allForNow, this, &RoomFinder::allForNow);
    connect(browser, &RoomBrowser::failed, this, [this](const std::string &reason) {
        m_browseFailure = reason;
        showListing();
    });
    // The old failure must go first, or showListing() would still put it ahead of the new state.
    connect(browser, &RoomBrowser::availabilityChanged, this, [this] {
        m_browseFailure.reset();
        showListing();
    });
    showListing();
}

void RoomFinder::stop()
{
    // Comes before the browser check, so a search begun without start() ends too.
    m_search.stop();
    if (!m_browser)
        return;
    // The browser goes before its rooms are cleared, so it cannot add one afterwards.
    m_browser.reset();
    m_browseFailure.reset();
    m_rooms.clearAnnounced();
    showListing();
}

bool RoomFinder::available() const { return m_browser && m_browser->available() && !m_browseFailure; }

std::string RoomFinder::reason() const
{
    if (!m_browser)
        return {};
    return m_browseFailure ? *m_browseFailure : m_browser->reason();
}

void RoomFinder::startSearch(std::vector<std::uint32_t> targets, std::uint16_t port)
{
    // A running search reports its end here, before its rooms are dropped.
    m_search.stop();
    m_rooms.clearProbed();
    m_search.start(std::move(targets), port);
}

void RoomFinder::showListing()
{
    std::optional<ListingNote> note;
    if (m_browseFailure)
        note = ListingNote{ListingNote::Cause::BrowseFailed, *m_browseFailure};
    else if (m_browser)
        note = noteFor(m_browser->availability(), m_browser->reason());
    m_rooms.setNote(note);
    emit availabilityChanged();
}

} // namespace discovery
