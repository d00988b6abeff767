/*
 * Passes the found rooms through unchanged except for display and tooltip text, which it words on
 * each request.
 */
#include "RoomRows.h"

#include "FoundRooms.h"
#include "LanTexts.h"

namespace ui {

RoomRows::RoomRows(discovery::FoundRooms &rooms, QObject *parent)
    : QIdentityProxyModel(parent), m_rooms(rooms)
{
    setSourceModel(&rooms);
}

QVariant RoomRows::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QIdentityProxyModel::data(index, role);
    const int row = mapToSource(index).row();
    // An invalid index maps to row -1, which would wrap to a huge std::size_t below.
    if (row < 0 || row >= int(m_rooms.rows().size()))
        return {};
    return roomRowText(m_rooms.rows()[std::size_t(row)]);
}

} // namespace ui
