/*
 * Shows the network interfaces as rows to tick and turns the ticks back into a choice. The
 * constructor adds the machine's interfaces first, then the names that only the settings know, and
 * for each one writes a record in m_rows and a tree item through addRow(). choice() pairs the two
 * by index, so both must grow together and the tree must keep its insertion order: sorting or
 * removing rows would pin ticks on the wrong interfaces.
 */
#include "InterfacesDialog.h"

#include "Captions.h"
#include "LanTexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

InterfacesDialog::InterfacesDialog(const std::vector<discovery::InterfaceFacts> &interfaces,
                                   const discovery::InterfaceChoice &choice, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(captions::interfacesTitle());
    auto *explanation = new QLabel(captions::interfacesExplanation(), this);
    explanation->setWordWrap(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName("InterfaceList");
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({captions::interfaceColumn(), captions::kindColumn(),
                             captions::addressesColumn(), captions::stateColumn()});

    for (const discovery::InterfaceFacts &facts : interfaces) {
        QStringList addresses;
        for (const discovery::Ipv4Subnet &address : facts.addresses)
            addresses << subnetText(address);
        const QString state =
            facts.up && facts.running ? captions::connected() : captions::notConnected();
        // `lan` keeps the rule's own verdict, apart from what the settings say, because choice()
        // stores only departures from that rule.
        m_rows.push_back(
            {facts.name, true, discovery::isLanInterface(facts), choice.isExcluded(facts.name)});
        // Loopback is forced unticked and unselectable, even if the choice would take it.
        addRow(QString::fromStdString(facts.name), kindName(discovery::kindOf(facts)),
               addresses.join(captions::addressSeparator()), state,
               !facts.loopback && choice.takes(facts), !facts.loopback);
    }
    // Named or left out in the settings, and not on the machine now.
    const auto present = [&](const std::string &name) {
        return std::any_of(
            interfaces.begin(), interfaces.end(),
            [&](const discovery::InterfaceFacts &facts) { return facts.name == name; });
    };
    // A name in both lists gets one row: the pass over the named ones adds it, and the second pass
    // finds it in m_rows.
    for (const auto *names : {&choice.named, &choice.excluded})
        for (const std::string &name : *names) {
            const bool listed = std::any_of(m_rows.begin(), m_rows.end(),
                                            [&](const Row &row) { return row.name == name; });
            if (present(name) || listed)
                continue;
            const bool named = choice.isNamed(name);
            m_rows.push_back({name, false, false, !named});
            addRow(QString::fromStdString(name), QString(), QString(), captions::notConnected(),
                   named, true);
        }
    // Widths are fitted to the text, so this comes after the last row is added.
    for (int column = 0; column < m_list->columnCount(); ++column)
        m_list->resizeColumnToContents(column);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_list);
    layout->addWidget(m_buttons);
    resize(520, 300);
}

void InterfacesDialog::addRow(const QString &name, const QString &kind, const QString &addresses,
                              const QString &state, bool ticked, bool selectable)
{
    // Given the tree as parent, the item goes in at the end and belongs to the tree.
    auto *item = new QTreeWidgetItem(m_list, {name, kind, addresses, state});
    item->setCheckState(NameColumn, ticked ? Qt::Checked : Qt::Unchecked);
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Without flags the row is greyed out, its box still drawn from the check state; the missing
    // ItemIsUserCheckable is also how choice() knows to pass over it.
    if (selectable)
        flags |= Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    else
        flags = Qt::NoItemFlags;
    item->setFlags(flags);
}

QTreeWidgetItem *InterfacesDialog::row(const QString &name) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->text(NameColumn) == name)
            return m_list->topLevelItem(i);
    return nullptr;
}

discovery::InterfaceChoice InterfacesDialog::choice() const
{
    discovery::InterfaceChoice chosen;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        const Row &row = m_rows[std::size_t(i)];
        if (!(item->flags() & Qt::ItemIsUserCheckable))
            continue;
        const bool ticked = item->checkState(NameColumn) == Qt::Checked;
        // Only a tick that differs from the rule is kept: a virtual link ticked goes to `named`, a
        // network card unticked to `excluded`, and a card left ticked to neither. An absent
        // interface that was named and is now unticked also ends in neither, which forgets it.
        if (row.present) {
            if (ticked && !row.lan)
                chosen.named.push_back(row.name);
            else if (!ticked && row.lan)
                chosen.excluded.push_back(row.name);
        } else if (ticked) {
            // Whatever it is, the user wants it used when it is back.
            chosen.named.push_back(row.name);
        } else if (row.wasExcluded) {
            // Left out before, and still: it may be a card that comes back.
            chosen.excluded.push_back(row.name);
        }
    }
    return chosen;
}

} // namespace ui
