#pragma once

// The dialog's IPADDR: an editable combo box in the place of the address box,
// with the rooms found on the LAN and the last addresses that connected in its
// list. Typing works as in a plain box; picking a row puts the row's address
// into the text and tells its port (`picked`), which the dialog puts into PORT.
//
// The list changes while the user types (a room comes, another goes): the
// text stays as the user left it, whatever rows come and go, since no row is
// ever the box's current one; only a pick changes it.

#include <QComboBox>

#include <cstdint>

class QAbstractItemModel;

namespace ui {

// Thread: the main thread, in the dialog.
class AddressBox : public QComboBox {
    Q_OBJECT

public:
    explicit AddressBox(QWidget *parent = nullptr);

    // The rows to offer (FoundRooms: rows with AddressRole and PortRole).
    void setRooms(QAbstractItemModel *rooms);

    // The text as a plain box has it.
    QString text() const { return currentText(); }
    void setText(const QString &text);
    // Empties the text; the list stays.
    void clear() { setText(QString()); }

signals:
    void picked(const QString &address, std::uint16_t port);

private:
    // After any change of the list: no row current, the text as it was.
    void keepText();
    void pick(int row);

    QString m_text;
    int m_cursor = 0;
};

} // namespace ui
