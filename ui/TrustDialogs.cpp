/*
 * Builds two dialogs: one asks for a password, the other lists pinned rooms and deletes the
 * selected one. The password stays in its box after the dialog is accepted, until the caller
 * collects it with take(). The room list is a copy of the PinStore's entries: fill() rebuilds it
 * at the start and after each attempt to delete, and a failed deletion is reported through the
 * message boxes.
 */
#include "TrustDialogs.h"

#include "AppShell.h"
#include "Captions.h"
#include "Tls.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

PasswordDialog::PasswordDialog(const QString &prompt, QWidget *parent) : QDialog(parent)
{
    setObjectName("PasswordDialog");
    setWindowTitle(windowTitle());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    m_box = new QLineEdit(this);
    m_box->setObjectName("Password");
    m_box->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_box);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(captions::ok(), QDialogButtonBox::AcceptRole);
    buttons->addButton(captions::cancel(), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Emptied whichever way it ends: nothing typed stays in the widget.
    connect(this, &QDialog::rejected, m_box, &QLineEdit::clear);
}

// Call it after the dialog is accepted; with nothing typed in between, a second call returns an
// empty string.
std::string PasswordDialog::take()
{
    const std::string password = m_box->text().toStdString();
    m_box->clear();
    return password;
}

TrustedRoomsDialog::TrustedRoomsDialog(PinStore &pins, MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent), m_pins(pins), m_boxes(boxes)
{
    setObjectName("TrustedRoomsDialog");
    setWindowTitle(captions::trustedRoomsTitle());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(captions::trustedRoomsExplanation(), this));
    m_list = new QListWidget(this);
    m_list->setObjectName("TrustedRooms");
    m_list->setMinimumWidth(560);
    layout->addWidget(m_list);
    m_empty = new QLabel(captions::noTrustedRooms(), this);
    layout->addWidget(m_empty);
    auto *row = new QHBoxLayout;
    m_delete = new QPushButton(captions::deleteEntry(), this);
    m_delete->setObjectName("Delete");
    auto *close = new QPushButton(captions::close(), this);
    row->addWidget(m_delete);
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    connect(m_delete, &QPushButton::clicked, this,
            [this] { protocol::guarded(&m_boxes, [this] { forgetSelected(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { m_delete->setEnabled(row >= 0); });
    // Comes last, since fill() uses the list, the label and the button made above.
    fill();
}

void TrustedRoomsDialog::fill()
{
    m_list->clear();
    for (const PinStore::Entry &entry : m_pins.entries()) {
        // Given m_list as its parent, the item adds itself to the list, which then owns it.
        auto *item = new QListWidgetItem(QString::fromStdString(entry.address) + u':' +
                                             QString::number(entry.port) + QStringLiteral("  ") +
                                             QString::fromStdString(entry.fingerprint),
                                         m_list);
        // The address and port that forget() needs are kept apart from the visible text, so that
        // forgetSelected() need not parse a row such as "host:5000  fingerprint".
        item->setData(Qt::UserRole, QString::fromStdString(entry.address));
        item->setData(Qt::UserRole + 1, entry.port);
    }
    m_empty->setVisible(m_list->count() == 0);
    // Set here as well as on currentRowChanged, which is not emitted while an empty list stays
    // empty: without this the button would start enabled with nothing selected.
    m_delete->setEnabled(m_list->currentRow() >= 0);
}

void TrustedRoomsDialog::forgetSelected()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    try {
        m_pins.forget(item->data(Qt::UserRole).toString().toStdString(),
                      static_cast<std::uint16_t>(item->data(Qt::UserRole + 1).toUInt()));
    } catch (const net::TlsError &error) {
        m_boxes.reportLocal(captions::cannotDelete(QString::fromLocal8Bit(error.what())));
    }
    // Runs after success and failure alike, so that the list shows what the store now holds. It
    // deletes the object `item` points to, which must not be used from here on.
    fill();
}

} // namespace ui
