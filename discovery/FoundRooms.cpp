/*
 * Merges several sources of rooms into one flat list for Qt views. Each setter changes one source
 * (announced, probed, recent or a note) and calls rebuild(), unless it can tell that nothing
 * changed. rebuild() computes the whole wanted layout, compares it with the rows on show by key,
 * and sends the views the removals, changes and insertions between the two, or a reset where the
 * order changed. Readers see only m_rows, so a room held in a source may be hidden from them.
 */
#include "FoundRooms.h"

#include "Ipv4.h"

#include <algorithm>

namespace discovery {

namespace {

// What makes a row the same row from one layout to the next.
std::string keyOf(const FoundRoom &room)
{
    switch (room.kind) {
    case FoundRoom::Kind::Note:
        return "n";
    case FoundRoom::Kind::Announced:
        return "a" + room.name;
    case FoundRoom::Kind::Probed:
        return "p" + room.address + ':' + std::to_string(room.port);
    case FoundRoom::Kind::SearchNote:
        return "s";
    case FoundRoom::Kind::Recent:
        return "r" + room.address + ':' + std::to_string(room.port);
    }
    return {};
}

// A row known by its address and port alone: found by the search, or used before.
FoundRoom atAddress(FoundRoom::Kind kind, const std::string &address, std::uint16_t port)
{
    FoundRoom room;
    room.kind = kind;
    room.address = address;
    room.port = port;
    return room;
}

// An address that does not parse counts as 0 and so sorts first.
quint32 numeric(const std::string &address) { return net::parseIPv4(address).value_or(0); }

} // namespace

FoundRooms::FoundRooms(QObject *parent) : QAbstractListModel(parent) {}

void FoundRooms::setAnnounced(const FoundRoom &room)
{
    FoundRoom entry = room;
    // Set before the comparison below, so that a caller's other kind neither counts as a change
    // nor ends up in the list.
    entry.kind = FoundRoom::Kind::Announced;
    const auto found = std::find_if(m_announced.begin(), m_announced.end(),
                                    [&](const FoundRoom &r) { return r.name == entry.name; });
    if (found != m_announced.end()) {
        // An announcement that repeats what is known stops here and the views hear nothing.
        if (*found == entry)
            return;
        *found = entry;
    } else {
        m_announced.push_back(entry);
    }
    rebuild();
}

void FoundRooms::removeAnnounced(const std::string &name)
{
    const auto before = m_announced.size();
    std::erase_if(m_announced, [&](const FoundRoom &r) { return r.name == name; });
    if (m_announced.size() != before)
        rebuild();
}

void FoundRooms::clearAnnounced()
{
    if (m_announced.empty())
        return;
    m_announced.clear();
    rebuild();
}

// A room is stored even when an announced one has the same address and port. rebuild() hides it
// for that time, and it shows again once the announced one is removed.
void FoundRooms::addProbed(const std::string &address, std::uint16_t port)
{
    for (const FoundRoom &room : m_probed)
        if (room.address == address && room.port == port)
            return;
    m_probed.push_back(atAddress(FoundRoom::Kind::Probed, address, port));
    rebuild();
}

void FoundRooms::clearProbed()
{
    if (m_probed.empty())
        return;
    m_probed.clear();
    rebuild();
}

void FoundRooms::setRecent(const std::vector<std::pair<std::string, std::uint16_t>> &recent)
{
    m_recent.clear();
    for (const auto &[address, port] : recent) {
        const FoundRoom room = atAddress(FoundRoom::Kind::Recent, address, port);
        // The first of two equal entries stays, which keeps the given order.
        if (std::find(m_recent.begin(), m_recent.end(), room) == m_recent.end())
            m_recent.push_back(room);
    }
    rebuild();
}

void FoundRooms::setNote(const std::optional<ListingNote> &note)
{
    if (note == m_note)
        return;
    m_note = note;
    rebuild();
}

void FoundRooms::setSearchNote(const std::string &note)
{
    if (note == m_searchNote)
        return;
    m_searchNote = note;
    rebuild();
}

// Filters the laid-out rows and not the sources, so the result is sorted and has no probed room
// that is also announced.
std::vector<FoundRoom> FoundRooms::rooms() const
{
    std::vector<FoundRoom> rooms;
    for (const FoundRoom &row : m_rows)
        if (row.kind == FoundRoom::Kind::Announced || row.kind == FoundRoom::Kind::Probed)
            rooms.push_back(row);
    return rooms;
}

void FoundRooms::rebuild()
{
    std::vector<FoundRoom> next;
    if (m_note) {
        FoundRoom note;
        note.kind = FoundRoom::Kind::Note;
        note.listing = *m_note;
        next.push_back(note);
    }
    // A copy is sorted; m_announced itself stays in order of arrival.
    std::vector<FoundRoom> announced = m_announced;
    std::sort(announced.begin(), announced.end(), [](const FoundRoom &a, const FoundRoom &b) {
        // The room's name, unique among announced rooms, breaks ties between equal nicknames, so
        // the order does not depend on which came first.
        return std::tie(a.shownName(), a.name) < std::tie(b.shownName(), b.name);
    });
    next.insert(next.end(), announced.begin(), announced.end());
    std::vector<FoundRoom> probed;
    for (const FoundRoom &room : m_probed) {
        const bool known = std::any_of(m_announced.begin(), m_announced.end(), [&](const FoundRoom &a) {
            return a.address == room.address && a.port == room.port;
        });
        if (!known)
            probed.push_back(room);
    }
    std::sort(probed.begin(), probed.end(), [](const FoundRoom &a, const FoundRoom &b) {
        return std::pair(numeric(a.address), a.port) < std::pair(numeric(b.address), b.port);
    });
    next.insert(next.end(), probed.begin(), probed.end());
    if (!m_searchNote.empty()) {
        FoundRoom note;
        note.kind = FoundRoom::Kind::SearchNote;
        note.note = m_searchNote;
        next.push_back(note);
    }
    // A recent address that is also found shows once, as the room found.
    for (const FoundRoom &room : m_recent) {
        const bool found = std::any_of(next.begin(), next.end(), [&](const FoundRoom &r) {
            // Notes are passed over because they have no address of their own, only the empty
            // default.
            return !r.isNote() && r.address == room.address && r.port == room.port;
        });
        if (!found)
            next.push_back(room);
    }

    // Rows that are gone, from the bottom up.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        const std::string key = keyOf(m_rows[row]);
        const bool kept = std::any_of(next.begin(), next.end(),
                                      [&](const FoundRoom &r) { return keyOf(r) == key; });
        if (!kept) {
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            endRemoveRows();
        }
    }
    // The rows left must stand in the order of the new layout; a room whose
    // nickname changed may have moved, and then the list is laid out anew.
    std::vector<std::string> leftKeys, nextKeys;
    for (const FoundRoom &r : m_rows)
        leftKeys.push_back(keyOf(r));
    // New rows are left out here, so both lists hold the same keys and can differ only in order.
    // If rows A, B become B, A after a new nickname, the lists differ and the model is reset.
    for (const FoundRoom &r : next)
        if (std::find(leftKeys.begin(), leftKeys.end(), keyOf(r)) != leftKeys.end())
            nextKeys.push_back(keyOf(r));
    if (leftKeys != nextKeys) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        return;
    }
    // Before each step, the rows above `row` already equal the new layout. With rows A, C and a
    // layout A, B, C, row 0 matches, row 1 holds C and so B is inserted there, and row 2 then
    // finds C. This works only because vanished rows are gone and the order was checked.
    for (int row = 0; row < int(next.size()); ++row) {
        if (row < int(m_rows.size()) && keyOf(m_rows[row]) == keyOf(next[row])) {
            if (!(m_rows[row] == next[row])) {
                // Stored before the signal, since a view may read the new value while handling it.
                m_rows[row] = next[row];
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + row, next[row]);
        endInsertRows();
    }
}

int FoundRooms::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FoundRooms::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const FoundRoom &room = m_rows[index.row()];
    switch (role) {
    case Qt::EditRole:
    case AddressRole:
        // What an editable box takes into its text when the row is picked.
        return QString::fromStdString(room.address);
    case PortRole:
        return room.port;
    case OnlineRole:
        // An invalid QVariant stands for an unknown count, distinct from 0.
        return room.online ? QVariant(*room.online) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags FoundRooms::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return Qt::NoItemFlags;
    // Notes can be neither picked nor highlighted, so their empty address does not land in an
    // editable box.
    if (m_rows[index.row()].isNote())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace discovery
