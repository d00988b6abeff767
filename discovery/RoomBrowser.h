#pragma once

// Browses the rooms announced on the LAN (RoomRecord.h) through the system's
// DNS-SD (Avahi's daemon on Linux, RoomBrowserAvahi.cpp; Windows' own,
// RoomBrowserWindows.cpp), for as long as it lives, and tells what it sees as values: a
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

#include "Availability.h"
#include "FoundRooms.h"

#include <QObject>

#include <memory>
#include <string>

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
    Availability availability() const;

signals:
    void availabilityChanged();
    // The room `room.name` (cleaned) is there, or changed (address, count...).
    void roomSeen(const discovery::FoundRoom &room);
    // The room of that cleaned name has gone from every interface, or the
    // daemon went and what was seen is out of date.
    void roomGone(const std::string &name);
    // The daemon has told every room it knows of now (Avahi's
    // AVAHI_BROWSER_ALL_FOR_NOW; on Windows, which tells no such thing, once
    // the first answers have had time to come) and each of them has been
    // resolved or given up: more come only as they appear. Once per browse.
    void allForNow();
    // The daemon gave up the browse (AVAHI_BROWSER_FAILURE), in its words;
    // nothing more comes until the daemon is back.
    void failed(const std::string &reason);

private:
    // The system's side of the browse: the daemon's link, the browser, the
    // resolvers and what each instance said. Its types are the system's, so it
    // is defined where they are.
    class Backend;
    std::unique_ptr<Backend> m_backend;
};

} // namespace discovery
