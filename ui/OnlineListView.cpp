#include "OnlineListView.h"

#include "PrivateRoom.h"
#include "Texts.h"
#include "WireText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace ui {

namespace {

// Every row is as tall as the tallest of the list's font and the fonts that
// stand in for it: all rows share one height (the view measures no row one by
// one, which a list of thousands could not afford), so that height is measured
// on a text with Latin descenders and Chinese characters, as every item has.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem sample = option;
        initStyleOption(&sample, index);
        sample.text = QStringLiteral("Ágjy_|  來自:"); // what decides a row's height
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        size.setHeight(std::max(
            size.height(),
            style->sizeFromContents(QStyle::CT_ItemViewItem, &sample, QSize(), widget).height()));
        return size;
    }
};

} // namespace

int OnlineListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant OnlineListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_items.size())
        return {};
    const std::string &item = m_items[static_cast<std::size_t>(index.row())];
    const bool plain = !m_plain.empty() && m_plain.count(item) > 0;
    if (role == Qt::DecorationRole && plain) {
        if (m_plainIcon.isNull())
            m_plainIcon = ui::lockIcon(false);
        return m_plainIcon;
    }
    if (role == Qt::ToolTipRole && plain)
        return text::fromWire(item) + u'\n' + ui::plainParticipantTip();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text::fromWire(item);
    return {};
}

void OnlineListModel::setPlainItems(std::unordered_set<std::string> items)
{
    if (items == m_plain)
        return;
    m_plain = std::move(items);
    if (!m_items.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole, Qt::ToolTipRole});
}

bool OnlineListModel::isPlain(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < m_items.size() &&
           m_plain.count(m_items[static_cast<std::size_t>(row)]) > 0;
}

void OnlineListModel::setItems(std::vector<std::string> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

OnlineListView::OnlineListView(QWidget *parent) : QListView(parent)
{
    setItemDelegate(new RowDelegate(this));
    setModel(&m_model);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

bool OnlineListView::setItems(const std::vector<std::string> &items)
{
    const std::size_t shown = std::min(items.size(), kMaxItems);
    m_model.setItems(std::vector<std::string>(items.begin(),
                                              items.begin() + static_cast<std::ptrdiff_t>(shown)));
    return shown < items.size();
}

void OnlineListView::clear() { m_model.setItems({}); }

void OnlineListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key asks for the current row's menu, beside that row; a click
    // for the row under the pointer.
    QModelIndex index = indexAt(event->pos());
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        at = viewport()->mapToGlobal(visualRect(index).center());
    }
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    emit rowMenuRequested(index.row(), at);
    event->accept();
}

QString OnlineListView::itemText(int row) const
{
    return m_model.data(m_model.index(row), Qt::DisplayRole).toString();
}

QString OnlineListView::truncatedNotice(std::size_t items)
{
    return text::fromWire(protocol::listCutNotice(items, kMaxItems));
}

} // namespace ui
