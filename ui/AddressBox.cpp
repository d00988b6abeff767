#include "AddressBox.h"

#include "FoundRooms.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QLineEdit>

namespace ui {

namespace {
// The list is wider than the box: a row says who hosts, where, and how many
// are in.
constexpr int kListWidth = 300;
} // namespace

AddressBox::AddressBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // Typed text is the user's: never added to the list, never completed from it.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    view()->setMinimumWidth(kListWidth);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        m_text = text;
        m_cursor = lineEdit()->cursorPosition();
    });
    connect(lineEdit(), &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (lineEdit()->text() == m_text)
            m_cursor = now;
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, &AddressBox::pick);
}

void AddressBox::setRooms(QAbstractItemModel *rooms)
{
    setModel(rooms);
    setCurrentIndex(-1);
    setEditText(m_text);
    // Connected after the box's own handlers, so these run last.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(rooms, signal, this, &AddressBox::keepText);
    connect(rooms, &QAbstractItemModel::modelReset, this, &AddressBox::keepText);
    connect(rooms, &QAbstractItemModel::dataChanged, this, &AddressBox::keepText);
}

void AddressBox::setText(const QString &text)
{
    m_text = text;
    m_cursor = int(text.size());
    setCurrentIndex(-1);
    setEditText(text);
}

void AddressBox::keepText()
{
    if (currentIndex() == -1 && currentText() == m_text)
        return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    setEditText(m_text);
    lineEdit()->setCursorPosition(m_cursor);
}

void AddressBox::pick(int row)
{
    const QModelIndex index = model()->index(row, 0);
    const QString address = index.data(discovery::FoundRooms::AddressRole).toString();
    const auto port = static_cast<std::uint16_t>(index.data(discovery::FoundRooms::PortRole).toUInt());
    setText(address);
    if (!address.isEmpty())
        emit picked(address, port);
}

} // namespace ui
