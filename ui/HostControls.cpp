/*
 * Turns the host's menu choices into orders for its chat server and reports the ones that fail.
 * HostControls builds the menus, asks for a reason where an order carries one, and passes a lambda
 * to moderateAndWait; the lambda fills local variables that are read once the call returns, so it
 * must have finished by then. Participants are addressed by id and bans by address. The lock state
 * shown in the menu and title follows the server's signal, not the click. BanListDialog polls the
 * room only while it is visible.
 */
#include "HostControls.h"

#include "Captions.h"
#include "CharacterNotice.h"
#include "ModerationTexts.h"
#include "Texts.h"
#include "Unit1.h"
#include "WireText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

namespace {

using Outcome = server::ChatServer::Outcome;

// How often the ban list reads the time left.
constexpr int kBanListRefreshMs = 1000;

// "9 分鐘", or "直到聊天室關閉".
QString timeLeft(const std::optional<std::chrono::seconds> &left)
{
    // No value means the ban has no time limit. Otherwise seconds are rounded up to whole minutes:
    // 541 gives 600 / 60 = 10, 540 gives 599 / 60 = 9, and 1 still shows as 1 minute rather than
    // 0.
    if (!left)
        return captions::untilRoomCloses();
    return captions::minutes((left->count() + 59) / 60);
}

} // namespace

// Only prepares the timer; showEvent() starts it. The close button hides the dialog instead of
// destroying it, so the same object can be shown again.
BanListDialog::BanListDialog(TForm1 &window)
    : QDialog(&window), m_window(window), m_table(new QTableWidget(0, 3, this)),
      m_lift(new QPushButton(captions::liftBan(), this)), m_timer(new QTimer(this))
{
    setWindowTitle(captions::banListTitle());
    m_table->setObjectName("bans");
    m_table->setHorizontalHeaderLabels(
        {captions::banAddress(), captions::banNickname(), captions::banTimeLeft()});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    auto *close = new QPushButton(captions::close(), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_lift);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(420, 240);

    m_timer->setInterval(kBanListRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &BanListDialog::refresh);
    connect(m_lift, &QPushButton::clicked, this, &BanListDialog::liftSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_lift->setEnabled(!m_table->selectedItems().isEmpty()); });
    // Nothing is selected yet and no selection signal has come, so the button's first state is set
    // by hand.
    m_lift->setEnabled(false);
}

// Copies the bans out on the server's side, then rebuilds the table from the copy, so no widget is
// touched inside the lambda.
void BanListDialog::refresh()
{
    std::vector<server::Moderation::Ban> bans;
    m_window.ServerSocket1.moderateAndWait([&](server::ChatServer &chat) { bans = chat.bans(); });
    // The selection stays on its address while the times go down.
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    // The address is copied as text because setItem() below deletes the old items, which leaves
    // the pointers in the selected list dangling.
    const QString kept =
        selected.isEmpty() ? QString() : m_table->item(selected.front()->row(), 0)->text();
    m_table->setRowCount(static_cast<int>(bans.size()));
    for (int row = 0; row < static_cast<int>(bans.size()); ++row) {
        const server::Moderation::Ban &ban = bans[static_cast<std::size_t>(row)];
        m_table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(ban.address)));
        m_table->setItem(row, 1, new QTableWidgetItem(text::fromWire(ban.nickname)));
        m_table->setItem(row, 2, new QTableWidgetItem(timeLeft(ban.left)));
        // Rows are matched by address, not by number, since a ban that ends shifts the ones after
        // it: an address selected in row 1 is selected again in row 0.
        if (!kept.isEmpty() && m_table->item(row, 0)->text() == kept)
            m_table->selectRow(row);
    }
    // Shrinking the table can remove the selected row, so the button is brought into line again.
    m_lift->setEnabled(!m_table->selectedItems().isEmpty());
}

void BanListDialog::liftSelected()
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    // Column 0 holds the address exactly as refresh() wrote it, and it is the key that unban()
    // takes.
    const std::string address = m_table->item(selected.front()->row(), 0)->text().toStdString();
    m_window.ServerSocket1.moderateAndWait([&](server::ChatServer &chat) { chat.unban(address); });
    // Shows the result at once instead of at the next tick.
    refresh();
}

void BanListDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Read before the timer starts, or the list from the last showing would stay up for the first
    // second.
    refresh();
    m_timer->start();
}

void BanListDialog::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QDialog::hideEvent(event);
}

HostControls::HostControls(TForm1 &window, QObject *parent)
    : QObject(parent), m_window(window), m_roomMenu(new QMenu(captions::roomMenu(), &window)),
      m_banList(new BanListDialog(window))
{
    m_roomMenu->setObjectName("roomMenu");
    m_banListAction = m_roomMenu->addAction(captions::banList());
    m_lock = m_roomMenu->addAction(captions::lockRoom());
    // The submenu exists from the start but stays hidden until setHosting(true).
    m_roomMenu->menuAction()->setVisible(false);
    m_window.Memo1->addMenuAction(m_roomMenu->menuAction());

    connect(m_banListAction, &QAction::triggered, this, [this] {
        m_banList->show();
        m_banList->raise();
    });
    connect(m_lock, &QAction::triggered, this, [this] {
        // Only the wish is sent. m_locked changes in lockedChanged(), so the menu text cannot run
        // ahead of the room's real state.
        const bool lock = !m_locked;
        m_window.ServerSocket1.moderateAndWait(
            [lock](server::ChatServer &chat) { chat.setLocked(lock); });
    });
    connect(&m_window.ServerSocket1, &server::ServerThread::lockedChanged, this,
            &HostControls::lockedChanged);
    connect(m_window.ListBox1, &OnlineListView::rowMenuRequested, this,
            [this](int row, const QPoint &at) {
                if (QMenu *menu = rowMenu(row)) {
                    // rowMenu() gives up ownership and popup() returns at once, so the menu has to
                    // delete itself when it closes.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(at);
                }
            });
    m_window.setCloseCheck([this] { return mayClose(); });
}

void HostControls::setHosting(bool hosting)
{
    m_hosting = hosting;
    m_roomMenu->menuAction()->setVisible(hosting);
    if (!hosting) {
        m_banList->hide();
        // Resets the flag, the menu text and the title note, so that a room opened later does not
        // start out shown as locked.
        lockedChanged(false);
    }
}

void HostControls::lockedChanged(bool locked)
{
    m_locked = locked;
    m_lock->setText(locked ? captions::unlockRoom() : captions::lockRoom());
    m_window.setTitleNote(locked ? captions::lockedNote() : QString());
}

QMenu *HostControls::rowMenu(int row)
{
    if (!m_hosting)
        return nullptr;
    // A row reads as nickname, then kFrom, then address. With a 3-byte nickname and a 2-byte
    // separator the address would begin at offset 5; a row of 5 bytes or fewer has no address and
    // gets no menu.
    const std::string item = m_window.ListBox1->itemBytes(row);
    const std::string nickname(protocol::nicknameOf(item));
    if (item.size() <= nickname.size() + protocol::kFrom.size())
        return nullptr;
    const std::string address = item.substr(nickname.size() + protocol::kFrom.size());

    std::optional<server::ChatServer::Participant> participant;
    bool atHostsAddress = false;
    // One call finds both the participant behind the row and whether the host shares that address,
    // so both answers describe the same moment.
    m_window.ServerSocket1.moderateAndWait([&](server::ChatServer &chat) {
        const std::optional<std::uint64_t> id = chat.participantAt(nickname, address);
        for (const server::ChatServer::Participant &p : chat.participants()) {
            if (id && p.id == *id)
                participant = p;
            if (p.host && p.address == address)
                atHostsAddress = true;
        }
    });
    // Nothing on the host's own row, nor on one who has gone meanwhile.
    if (!participant || participant->host)
        return nullptr;

    // The actions run after this method has returned, so they capture the id and the name by
    // value.
    const std::uint64_t id = participant->id;
    const QString name = text::fromWire(nickname);
    auto *menu = new QMenu(m_window.ListBox1);
    menu->setObjectName("rowMenu");
    connect(menu->addAction(captions::kickEntry()), &QAction::triggered, this,
            [this, id, name] { kick(id, name); });
    QMenu *banMenu = menu->addMenu(captions::banEntry());
    // The host's own address is never banned: one on the host's machine
    // can be sent out, not banned.
    banMenu->setEnabled(!atHostsAddress);
    // The minutes convert to seconds here, 10 to 600 and 60 to 3600; nullopt stands for a ban
    // without a time limit.
    const std::pair<QString, std::optional<std::chrono::seconds>> lengths[] = {
        {captions::tenMinutes(), kShortBan},
        {captions::oneHour(), kLongBan},
        {captions::untilRoomCloses(), std::nullopt},
    };
    // The length is captured through an initializer because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto &[label, length] : lengths)
        connect(banMenu->addAction(label + captions::ellipsis()), &QAction::triggered, this,
                [this, id, name, length = length] { ban(id, name, length); });
    // Label and order both come from the state at the time the menu is built.
    const bool muted = participant->muted;
    connect(menu->addAction(muted ? captions::unmute() : captions::mute()), &QAction::triggered,
            this, [this, id, name, muted] { setMuted(id, name, !muted); });
    return menu;
}

// exec() runs its own event loop, so the room can change while the host types. That is why callers
// hold an id rather than a pointer, and must expect NotFound afterwards.
std::optional<std::string> HostControls::askReason(const QString &title, const QString &label)
{
    QInputDialog dialog(&m_window);
    dialog.setObjectName("reasonDialog");
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(captions::ok());
    dialog.setCancelButtonText(captions::cancel());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // simplified() trims the ends and turns each inner run of whitespace into one space. An empty
    // reason is still a reason: only nullopt calls off the order.
    const text::Carriage carried = text::carriage(dialog.textValue().simplified());
    if (!carried.wire) {
        m_window.showNotice(characterNotice(protocol::kUnsendable, carried.unsendable));
        return std::nullopt;
    }
    return *carried.wire;
}

void HostControls::kick(std::uint64_t id, const QString &nickname)
{
    const std::optional<std::string> reason =
        askReason(captions::kickTitle(), captions::kickReasonPrompt(nickname));
    if (!reason)
        return;
    // Stays NotFound if the lambda is not run, which is then reported like a participant who has
    // left.
    Outcome outcome = Outcome::NotFound;
    m_window.ServerSocket1.moderateAndWait(
        [&](server::ChatServer &chat) { outcome = chat.kick(id, *reason); });
    tellRefused(outcome, nickname);
}

// Takes a participant's id, not an address; a length of nullopt bans until the room closes.
void HostControls::ban(std::uint64_t id, const QString &nickname,
                       std::optional<std::chrono::seconds> length)
{
    const std::optional<std::string> reason =
        askReason(captions::banTitle(), captions::banReasonPrompt(nickname));
    if (!reason)
        return;
    Outcome outcome = Outcome::NotFound;
    m_window.ServerSocket1.moderateAndWait(
        [&](server::ChatServer &chat) { outcome = chat.ban(id, length, *reason); });
    tellRefused(outcome, nickname);
}

// Asks for no reason, so the order goes out right after the click.
void HostControls::setMuted(std::uint64_t id, const QString &nickname, bool muted)
{
    Outcome outcome = Outcome::NotFound;
    m_window.ServerSocket1.moderateAndWait(
        [&](server::ChatServer &chat) { outcome = muted ? chat.mute(id) : chat.unmute(id); });
    tellRefused(outcome, nickname);
}

void HostControls::tellRefused(Outcome outcome, const QString &nickname)
{
    switch (outcome) {
    case Outcome::Done:
    // An order that changed nothing, such as muting someone already muted, passes as silently as
    // one that succeeded.
    case Outcome::Unchanged:
        return;
    case Outcome::NotFound:
        m_window.showNotice(captions::noLongerInRoom(nickname));
        return;
    case Outcome::Host:
        m_window.showNotice(captions::hostAddressNotBanned());
        return;
    }
}

// Called through the check set in the constructor. Without an open room, or with only the host in
// it, closing needs no question: of three participants including the host, others is 2 and the box
// appears.
bool HostControls::mayClose()
{
    if (!m_hosting || !m_window.ServerSocket1.isOpen())
        return true;
    long long others = 0;
    m_window.ServerSocket1.moderateAndWait([&](server::ChatServer &chat) {
        for (const server::ChatServer::Participant &participant : chat.participants())
            if (!participant.host)
                ++others;
    });
    if (others == 0)
        return true;
    // The question is built as wire bytes with the count in it, so it is decoded for display; the
    // host's answer is the result.
    return m_window.boxes().askToCloseRoom(text::fromWire(protocol::askCloseRoom(others)));
}

} // namespace ui
