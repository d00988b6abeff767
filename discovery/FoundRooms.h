#pragma once

// The rooms found on the LAN, as one list model that the connection dialog's
// address box and `lanchat --find` both show:
//
//   - rooms that announce themselves (RoomBrowser), one entry per room name,
//     however many interfaces it is seen on;
//   - rooms the subnet search found (SubnetProbe), marked as not announced,
//     left out where an announced room has the same address and port;
//   - the last addresses that connected (the user's own history);
//   - where rooms cannot be listed on this machine, one quiet line that says
//     why (not selectable), as a cause and Avahi's words (ListingNote);
//   - after a search that left interfaces out, one quiet line that names them
//     (not selectable either).
//
// Rows come in that order: the note, announced rooms by nickname, rooms found
// by the search by address, the search's note, the recent addresses as given.
// A change touches only the rows it changes, so that an editable combo box
// showing the model keeps what the user is typing.
//
// The model holds values only: how a row reads is its viewer's to say (the
// dialog words them in ui/, `lanchat --find` prints findLines()). It is
// written by RoomFinder, which owns it, and by the dialog for its own rows
// (the recent addresses, the search's note).

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery {

// Why rooms that announce themselves cannot be listed here: the note row.
struct ListingNote {
    enum class Cause {
        // The daemon's link (AvahiLink::Availability): not running, no bus,
        // or another failure of the client.
        NoDaemon,
        NoSystemBus,
        ClientFailed,
        // The daemon answers but gave up the browse (AVAHI_BROWSER_FAILURE).
        BrowseFailed,
    };
    Cause cause = Cause::ClientFailed;
    // Avahi's own words, plain English.
    std::string reason;
    bool operator==(const ListingNote &) const = default;
};

struct FoundRoom {
    enum class Kind { Note, Announced, Probed, SearchNote, Recent };

    Kind kind = Kind::Announced;
    // The room's name on the LAN (announced rooms), UTF-8.
    std::string name;
    // The host's nickname, UTF-8; empty when unknown (not announced, or
    // nobody hosts it).
    std::string hostNickname;
    // Dotted IPv4.
    std::string address;
    std::uint16_t port = 0;
    std::optional<int> online;
    // The host has locked it: joins are refused.
    bool locked = false;
    // Announced rooms: the room takes TLS, and the fingerprint its record
    // gives (RoomRecord.h), empty when none.
    bool tls = false;
    std::string fingerprint;
    // Kind::Note: why rooms cannot be listed.
    ListingNote listing;
    // Kind::SearchNote: what it says, UTF-8, in the words of whoever set it.
    std::string note;

    bool announced() const { return kind == Kind::Announced; }
    bool isNote() const { return kind == Kind::Note || kind == Kind::SearchNote; }
    // Who the room is shown as: the host's nickname, else the room's name;
    // empty when neither is known.
    const std::string &shownName() const { return hostNickname.empty() ? name : hostNickname; }
    bool operator==(const FoundRoom &) const = default;
};

// Thread: the main thread, as the box that shows it.
class FoundRooms : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        AddressRole = Qt::UserRole + 1,
        PortRole,
        OnlineRole,
    };

    explicit FoundRooms(QObject *parent = nullptr);

    // An announced room came or changed (by its name).
    void setAnnounced(const FoundRoom &room);
    void removeAnnounced(const std::string &name);
    void clearAnnounced();
    // The search found a listener.
    void addProbed(const std::string &address, std::uint16_t port);
    void clearProbed();
    // The addresses that connected last, newest first.
    void setRecent(const std::vector<std::pair<std::string, std::uint16_t>> &recent);
    // The one line saying why rooms cannot be listed, or none.
    void setNote(const std::optional<ListingNote> &note);
    // The line under the search's rooms saying what it left out; empty for none.
    void setSearchNote(const std::string &note);

    // The rows as they stand.
    const std::vector<FoundRoom> &rows() const { return m_rows; }
    // The rooms only (announced and found by the search), in row order.
    std::vector<FoundRoom> rooms() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Values only (the roles above, and EditRole: the address); no
    // DisplayRole, which is the viewer's to word.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // Lays the rows out afresh from the sources, touching only what changed.
    void rebuild();

    std::vector<FoundRoom> m_announced;
    std::vector<FoundRoom> m_probed;
    std::vector<FoundRoom> m_recent;
    std::optional<ListingNote> m_note;
    std::string m_searchNote;
    std::vector<FoundRoom> m_rows;
};

} // namespace discovery
