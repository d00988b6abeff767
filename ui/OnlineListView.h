#pragma once

// The online list on screen: a read-only list model and a view over it, so that
// replacing a list of any length is one model reset, and only the rows in view
// are ever decoded, measured or drawn. Items keep the order they are given in.

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>

#include <string>
#include <unordered_set>
#include <vector>

namespace ui {

// Items as Big5 bytes from the wire, decoded when a row is shown.
class OnlineListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setItems(std::vector<std::string> items);
    std::string item(int row) const
    {
        return row >= 0 && static_cast<std::size_t>(row) < m_items.size()
                   ? m_items[static_cast<std::size_t>(row)]
                   : std::string();
    }
    // Items (as given) shown with an open padlock and a tooltip that says
    // their connection is plain: the host's list of a room with TLS.
    void setPlainItems(std::unordered_set<std::string> items);
    bool isPlain(int row) const;

private:
    std::vector<std::string> m_items;
    std::unordered_set<std::string> m_plain;
    // Drawn once, when the first plain item is shown.
    mutable QIcon m_plainIcon;
};

// Thread: the main thread, in the chat window, with its model.
class OnlineListView : public QListView {
    Q_OBJECT

public:
    // Most items shown: far more people than a room can hold, and a bound on
    // what a hostile server can make the window keep.
    static constexpr std::size_t kMaxItems = 100000;

    explicit OnlineListView(QWidget *parent = nullptr);

    // Replaces the list with the first kMaxItems items (Big5 bytes); true when
    // there were more.
    bool setItems(const std::vector<std::string> &items);
    void clear();
    int count() const { return m_model.rowCount(); }
    // See OnlineListModel::setPlainItems.
    void setPlainItems(std::unordered_set<std::string> items) { m_model.setPlainItems(std::move(items)); }
    bool isPlain(int row) const { return m_model.isPlain(row); }
    QString itemText(int row) const;
    // The item of `row` as it came (Big5), empty for no such row.
    std::string itemBytes(int row) const { return m_model.item(row); }

    // The text of the notice that says a list was cut to kMaxItems.
    static QString truncatedNotice(std::size_t items);

signals:
    // The context menu was asked for on `row` (a right click, or the menu key
    // on the current row), to show at `globalPos`.
    void rowMenuRequested(int row, const QPoint &globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    OnlineListModel m_model;
};

} // namespace ui
