#pragma once

// The rooms found (discovery::FoundRooms) as the address box lists them: the
// same rows, flags and values, worded in the window's language
// (ui::roomRowText). The model holds values only; the words are the window's.

#include <QIdentityProxyModel>

namespace discovery {
class FoundRooms;
}

namespace ui {

// Thread: the main thread, in the dialog, over a model of the same thread.
class RoomRows : public QIdentityProxyModel {
    Q_OBJECT

public:
    // `rooms` outlives the rows.
    explicit RoomRows(discovery::FoundRooms &rooms, QObject *parent = nullptr);

    // DisplayRole and ToolTipRole: the row's words; any other role as the model has it.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const discovery::FoundRooms &m_rooms;
};

} // namespace ui
