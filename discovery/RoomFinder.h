#pragma once

// Finding rooms, owned in one place: the model of rooms found (FoundRooms),
// the browser of rooms that announce themselves (RoomBrowser), and the search
// for those that do not (SubnetProbe). The connection dialog, `lanchat --find`
// and the chat session's wait for a closed room each own one.
//
// The browser runs between start() and stop(): start() connects to the
// daemon, stop() lets it go and takes its rooms out of the model (what was
// found is out of date by the next start). What the browser tells is applied
// to the model here, and only here; why rooms cannot be listed (no daemon, no
// bus, a failed browse) is the model's note row, as a cause and Avahi's words.
// The search runs only when asked (startSearch), and puts what it finds into
// the same model; stop() ends it too.

#include "Availability.h"
#include "FoundRooms.h"
#include "SubnetProbe.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

class RoomBrowser;

// Thread: the main thread (the dialog's, the session's, or `lanchat --find`'s).
class RoomFinder : public QObject {
    Q_OBJECT

public:
    explicit RoomFinder(QObject *parent = nullptr);
    ~RoomFinder() override;

    // Browses for announced rooms until stop(); again after a stop.
    void start();
    // Stops browsing and any search, and takes the announced rooms and the
    // note out of the model.
    void stop();
    bool started() const { return m_browser != nullptr; }

    // Rooms can be listed (started, and the daemon answers).
    bool available() const;
    // Why they cannot, in plain English (Avahi's words); empty while they can.
    std::string reason() const;
    // Avahi's words when the daemon gave up the browse, until its link changes.
    std::optional<std::string> browseFailure() const { return m_browseFailure; }

    // Searches `targets` (host byte order) on `port` afresh: the rooms an
    // earlier search found go first.
    void startSearch(std::vector<std::uint32_t> targets, std::uint16_t port);
    void stopSearch() { m_search.stop(); }
    bool searching() const { return m_search.running(); }

    FoundRooms &rooms() { return m_rooms; }
    const FoundRooms &rooms() const { return m_rooms; }
    SubnetProbe &search() { return m_search; }
    // The browser while started, else nullptr; tests tell through it what a
    // daemon would.
    RoomBrowser *browser() const { return m_browser.get(); }

signals:
    // available() or reason() changed: the note row has been set anew.
    void availabilityChanged();
    // The daemon has told every room it knows of for now (once per start,
    // and again after the daemon comes back).
    void allForNow();
    // The search's progress, and its end (stopped or done).
    void searchProgress(int done, int total);
    void searchFinished(bool stopped);

private:
    // The note row as the daemon's link and the browse stand.
    void showListing();

    FoundRooms m_rooms;
    SubnetProbe m_search;
    std::unique_ptr<RoomBrowser> m_browser;
    // Avahi's words for a browse the daemon gave up, until the daemon's link
    // changes (it went, and the browse is made anew when it comes back).
    std::optional<std::string> m_browseFailure;
};

} // namespace discovery
