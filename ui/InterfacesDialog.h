#pragma once

// 網路介面 (the chat window's 設定 → 網路介面…): which network interfaces a
// hosted room is announced on and the dialog's 搜尋 searches.
//
// One row per interface of the machine, with its IPv4 addresses and prefix,
// its kind and whether it is connected; ticked where it is used. The rule
// (discovery::isLanInterface) ticks network cards, Wi-Fi, bridges with a card,
// bonds and VLANs; the user may tick any other (a virtual link, a container
// bridge, a tunnel: named in the settings) and untick one the rule takes (a
// second card on a network the user does not trust: left out in the
// settings). Loopback is shown and never selectable: no other machine reaches
// it. An interface the settings name that the machine does not have now (a
// USB card unplugged, a VPN that is down) still shows, as 未連接, so that it
// can be unticked.
//
// OK hands the new choice over (choice()); nothing is written here.

#include "LanInterfaces.h"

#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {

// Thread: the main thread, as every widget.
class InterfacesDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { NameColumn, KindColumn, AddressColumn, StateColumn };

    InterfacesDialog(const std::vector<discovery::InterfaceFacts> &interfaces,
                     const discovery::InterfaceChoice &choice, QWidget *parent = nullptr);

    // What the ticks choose now: the interfaces ticked that the rule does not
    // take, and those it takes that are not ticked.
    discovery::InterfaceChoice choice() const;

    QTreeWidget *list() const { return m_list; }
    QDialogButtonBox *buttons() const { return m_buttons; }
    // The row of interface `name`, or null.
    QTreeWidgetItem *row(const QString &name) const;

private:
    void addRow(const QString &name, const QString &kind, const QString &addresses,
                const QString &state, bool ticked, bool selectable);

    QTreeWidget *m_list = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    // For each row, in order: what the rule says of it and whether it is
    // there now.
    struct Row {
        std::string name;
        bool present = true;
        bool lan = false;
        bool wasExcluded = false;
    };
    std::vector<Row> m_rows;
};

} // namespace ui
