#include "Unit1.h"

#include "Captions.h"
#include "CharacterNotice.h"
#include "SingleLine.h"
#include "Texts.h"
#include "WireText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

TForm1::TForm1(ui::ProgramParts &parts, QWidget *parent)
    : QWidget(parent), m_parts(parts), ServerSocket1(parts.roomThread),
      // Both bases are whole by now, so the window may be the session's view;
      // the client tells it nothing before a connection is opened.
      m_clientSession(parts.client.emplace(static_cast<client::ClientView &>(*this), parts.boxes)),
      ClientSocket1(m_clientSession.socket()), TcpServer1(parts.localHost)
{
    setWindowTitle(ui::windowTitle());
    setWindowIcon(ui::applicationIcon());
    QFont font = QApplication::font();
    font.setPointSize(8);
    setFont(font);
    // The first size is the design's; the window may be made larger (a long
    // nickname in the list, a long line), never smaller.
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);

    Memo1 = new ui::Transcript(this);
    Memo1->setObjectName("Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    // The times switch and the font size as the user left them.
    if (const auto shown = m_settings.showTimestamps())
        Memo1->setShowTimestamps(*shown);
    if (const auto points = m_settings.transcriptPointSize())
        Memo1->setFontPointSize(*points);
    connect(Memo1, &ui::Transcript::showTimestampsChanged, this,
            [this](bool shown) { m_settings.setShowTimestamps(shown); });
    connect(Memo1, &ui::Transcript::fontPointSizeChanged, this,
            [this](qreal points) { m_settings.setTranscriptPointSize(points); });

    GroupBox1 = new QGroupBox(ui::captions::onlineList(), this);
    GroupBox1->setObjectName("GroupBox1");
    ListBox1 = new ui::OnlineListView(GroupBox1);
    ListBox1->setObjectName("ListBox1");
    // Under the list while connected: whether this window's own connection
    // is encrypted, and how many in the room are not.
    m_security = new QLabel(GroupBox1);
    m_security->setObjectName("SecurityState");
    m_security->setWordWrap(true);
    m_security->hide();

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    TALK = new QLineEdit(Panel1);
    TALK->setObjectName("TALK");
    auto *oneLine = new ui::SingleLineValidator(TALK);
    // A paste longer than a line may be says how much of it was left out.
    oneLine->setLimit(kMaxLineLength, [this](qsizetype cut) {
        appendNotice(protocol::pasteCutNotice(kMaxLineLength, cut));
    });
    TALK->setValidator(oneLine);
    Button1 = new QPushButton(ui::captions::say(), Panel1);
    Button1->setObjectName("Button1");
    Button3 = new QPushButton(ui::captions::leaveRoom(), Panel1);
    Button3->setObjectName("Button3");
    // Above the input row while the program rejoins by itself: what it does,
    // and the two things the user may want instead. Never a box: the
    // transcript stays usable.
    m_rejoinBar = new QFrame(this);
    m_rejoinBar->setObjectName("RejoinBar");
    m_rejoinBar->setFrameShape(QFrame::StyledPanel);
    m_rejoinText = new QLabel(m_rejoinBar);
    m_retryNow = new QPushButton(ui::captions::retryNow(), m_rejoinBar);
    m_stopRetrying = new QPushButton(ui::captions::cancel(), m_rejoinBar);
    m_retryNow->setAutoDefault(false);
    m_stopRetrying->setAutoDefault(false);
    m_rejoinBar->hide();
    connect(m_retryNow, &QPushButton::clicked, this, [this] { emit retryNowWanted(); });
    connect(m_stopRetrying, &QPushButton::clicked, this, [this] { emit stopRetryingWanted(); });
    layOut();

    // Window: Memo1, GroupBox1 (its list), Panel1; in Panel1: Button1, TALK, Button3.
    setTabOrder(Memo1, ListBox1);
    setTabOrder(ListBox1, Button1);
    setTabOrder(Button1, TALK);
    setTabOrder(TALK, Button3);
    Memo1->setFocus();

    // The dialog again after a lost connection, from the transcript's menu
    // or a key anywhere in the window.
    m_reconnect = new QAction(ui::captions::reconnect(), this);
    m_reconnect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_reconnect->setShortcutContext(Qt::WindowShortcut);
    m_reconnect->setEnabled(false);
    addAction(m_reconnect);
    Memo1->addMenuAction(m_reconnect);
    connect(m_reconnect, &QAction::triggered, this, [this] { emit reconnectWanted(); });
    m_settingsMenu = new QMenu(ui::captions::settingsMenu(), this);
    Memo1->addMenuAction(m_settingsMenu->menuAction());
    // How many lines the room hosted here keeps for those who join later:
    // asked, remembered, and given to the room open now and those opened later.
    m_history = m_settingsMenu->addAction(ui::captions::historyLines());
    connect(m_history, &QAction::triggered, this, [this] { guard([this] { askHistoryLines(); }); });
    m_autoSave = m_settingsMenu->addAction(ui::captions::autoSave());
    m_autoSave->setCheckable(true);
    m_autoSave->setChecked(m_settings.autoSaveTranscript());
    connect(m_autoSave, &QAction::toggled, this, [this](bool on) { guard([&] { setAutoSave(on); }); });
    // Every line laid into the transcript goes to the file too, while one is open.
    Memo1->setLineSink([this](qint64 time, QStringView text, bool notice) {
        m_log.write(time, text, notice);
    });
    m_interfacesAction = m_settingsMenu->addAction(ui::captions::interfaces());
    connect(m_interfacesAction, &QAction::triggered, this, [this] { emit interfacesWanted(); });
    // Who may join the room hosted here: older programs speak no TLS. A room
    // with a password takes none of them, whatever this says.
    m_plainAdmission = m_settingsMenu->addAction(ui::captions::plainAdmission());
    m_plainAdmission->setCheckable(true);
    m_plainAdmission->setChecked(m_settings.hostAdmitsPlain());
    m_plainAdmission->setToolTip(ui::captions::plainAdmissionTip());
    connect(m_plainAdmission, &QAction::toggled, this, [this](bool on) {
        m_settings.setHostAdmitsPlain(on);
        emit plainAdmissionChosen(on);
    });
    m_trustedRooms = m_settingsMenu->addAction(ui::captions::trustedRooms());
    connect(m_trustedRooms, &QAction::triggered, this, [this] { emit trustedRoomsWanted(); });
    // Notifications of lines that come while the window is not active, as the
    // user chose them in 設定 (every line unless they did).
    m_notifier.watchWindow(this);
    if (const auto mode = m_settings.notifyMode())
        m_notifier.setMode(*mode);
    m_settingsMenu->addMenu(m_notifier.createModeMenu(m_settingsMenu));
    connect(&m_notifier, &ui::Notifier::modeChanged, this,
            [this](ui::NotifyMode mode) { m_settings.setNotifyMode(mode); });

    TALK->installEventFilter(this);
    // A box that comes up while the user types leaves the keyboard here.
    m_boxes.keepKeyboardIn(TALK);
    // A transcript that cannot be saved says so in the one error box.
    connect(Memo1, &ui::Transcript::saveFailed, this,
            [this](const QString &reason) { m_boxes.reportLocal(reason); });
    connect(Button1, &QPushButton::clicked, this, [this] { guard([this] { Button1Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guard([this] { Button3Click(); }); });

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1()
{
    // The client session goes before the window it tells.
    m_parts.client.reset();
}

void TForm1::guard(const std::function<void()> &body) { protocol::guarded(&m_boxes, body); }

bool TForm1::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        activateOnce();
        // Seen: the title loses its count (the task bar stops calling by itself).
        if (m_unread > 0) {
            m_unread = 0;
            showUnread();
        }
    }
    return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    activateWindow();
    // Without a window manager, or with one that prevents focus stealing, the
    // window may never be activated by itself: the dialog comes up all the same.
    QTimer::singleShot(kActivationGraceMs, this, [this] { activateOnce(); });
}

void TForm1::activateOnce()
{
    // Once per run: not again when a box or the dialog closes, nor after
    // switching programs or restoring. Queued, so that the dialog's modal loop
    // does not run inside the activation event itself.
    if (m_activated)
        return;
    m_activated = true;
    QTimer::singleShot(0, this, [this] { guard([this] { FormActivate(); }); });
}

void TForm1::FormActivate() { emit dialogWanted(); }

void TForm1::layOut()
{
    // At the first size every control sits where the design puts it. Room
    // beyond it goes to the transcript and the list (a third of the width to
    // the list, where long nicknames need it); the input row stays at the
    // bottom, its buttons on the right.
    if (!Button3)
        return;
    const int listWidth = 185 + (width() - kClientWidth) / 3;
    const int rowTop = height() - 39;
    // The rejoin bar, while it shows, takes a strip of the transcript's and
    // the list's height above the input row.
    const int barHeight = m_rejoinBar && !m_rejoinBar->isHidden() ? 28 : 0;
    const int top = rowTop - barHeight;
    Memo1->setGeometry(0, 0, width() - listWidth, top);
    GroupBox1->setGeometry(width() - listWidth, 0, listWidth, top);
    // The connection's state, while it shows, takes the list's last lines.
    const int stateHeight =
        m_security && !m_security->isHidden()
            ? m_security->heightForWidth(listWidth - 4) + 2
            : 0;
    ListBox1->setGeometry(2, 15, listWidth - 4, top - 17 - stateHeight);
    if (stateHeight > 0)
        m_security->setGeometry(2, top - 2 - stateHeight, listWidth - 4, stateHeight);
    if (barHeight > 0) {
        m_rejoinBar->setGeometry(0, top, width(), barHeight);
        m_rejoinText->setGeometry(6, 3, width() - 170, 22);
        m_retryNow->setGeometry(width() - 159, 3, 75, 22);
        m_stopRetrying->setGeometry(width() - 84, 3, 76, 22);
    }
    Panel1->setGeometry(0, rowTop, width(), 39);
    TALK->setGeometry(6, 7, width() - 170, 21);
    Button1->setGeometry(width() - 159, 6, 75, 22);
    Button3->setGeometry(width() - 84, 6, 76, 22);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

bool TForm1::mayEnd()
{
    // Chat lines that would be lost are offered for saving first: not when the
    // file has them already, nor once the user said not to ask again.
    if (!Memo1->hasUnsavedLines() || m_log.active() || !m_settings.askToSave())
        return true;
    bool dontAsk = false;
    const QMessageBox::StandardButton answer =
        m_boxes.askToSave(text::fromWire(std::string(protocol::kAskSave)), &dontAsk);
    if (dontAsk && answer != QMessageBox::Cancel) {
        m_settings.setAskToSave(false);
        // "Always save" is what 儲存 with 不再詢問 means: from now on as it goes.
        if (answer == QMessageBox::Save)
            m_settings.setAutoSaveTranscript(true);
    }
    switch (answer) {
    case QMessageBox::Save:
        return Memo1->saveAs();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void TForm1::startLog(const QString &room)
{
    m_logRoom = room;
    if (!m_settings.autoSaveTranscript()) {
        m_log.stop();
        return;
    }
    const bool same = m_log.active();
    QString error;
    const QString before = m_log.path();
    if (!m_log.start(room, &error)) {
        showNotice(ui::captions::autoSaveFailed(error));
        return;
    }
    if (!same || before != m_log.path())
        showNotice(ui::captions::autoSavingTo(QDir::toNativeSeparators(m_log.path())));
}

void TForm1::setAutoSave(bool on)
{
    m_settings.setAutoSaveTranscript(on);
    if (!on) {
        m_log.stop();
        return;
    }
    if (m_logRoom.isEmpty())
        return;
    // Turned on in the middle of a room: what the transcript holds goes into
    // the file first, so that the file has the whole conversation.
    Memo1->flush();
    QString error;
    if (!m_log.start(m_logRoom, &error)) {
        showNotice(ui::captions::autoSaveFailed(error));
        return;
    }
    for (int i = 0; i < Memo1->lineCount(); ++i)
        m_log.write(Memo1->arrivalTime(i), Memo1->lineText(i), Memo1->isNotice(i));
    showNotice(ui::captions::autoSavingTo(QDir::toNativeSeparators(m_log.path())));
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        bool ending = true;
        guard([&] { ending = (!m_closeCheck || m_closeCheck()) && mayEnd(); });
        if (!ending) {
            event->ignore();
            return;
        }
    }
    guard([this] { FormCloseQuery(); });
    event->accept();
    if (m_closing)
        return;
    m_closing = true;
    emit closed();
}

void TForm1::setParticipant(std::string nickname, std::string speaker)
{
    m_nickname = std::move(nickname);
    m_speaker = std::move(speaker);
    m_clientSession.setNickname(m_nickname);
    m_notifier.setParticipant(m_nickname, m_speaker);
    Memo1->setMentionRule(m_notifier.mentionRule());
}

void TForm1::FormCloseQuery() { m_client.leave(); }

void TForm1::Button1Click()
{
    const QString text = TALK->text();
    // Blanks of any width are nothing to say; the client leaves out the rest
    // of what the server would trim away.
    if (text.trimmed().isEmpty()) {
        TALK->clear();
        return;
    }
    // A line goes out whole or not at all: what Big5 cannot carry would reach
    // everyone as "?". It stays in the box, and the notice names what to change.
    // What Big5 has a look-alike for goes as the look-alike, and a notice
    // after the line says so.
    const text::Carriage carried = text::carriage(text);
    if (!carried.wire) {
        showNotice(ui::characterNotice(protocol::kUnsendable, carried.unsendable));
        return;
    }
    if (m_client.say(m_speaker, *carried.wire)) {
        TALK->clear();
        if (const QString notice = ui::characterNotice(protocol::kSentAsBestFit, carried.bestFits);
            !notice.isEmpty())
            showNotice(notice);
    }
}

bool TForm1::TALKKeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    Button1Click();
    return true;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == TALK && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        bool taken = false;
        guard([&] { taken = TALKKeyPress(key); });
        if (taken || key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Button3Click() { close(); }

void TForm1::appendLine(const std::string &line)
{
    Memo1->appendWireLine(line);
    noteUnread();
    m_notifier.lineArrived(line);
}

void TForm1::noteUnread()
{
    if (isActiveWindow())
        return;
    ++m_unread;
    // A burst of lines changes the title once, when it has all been handed in.
    if (m_unreadPending)
        return;
    m_unreadPending = true;
    QTimer::singleShot(0, this, [this] {
        m_unreadPending = false;
        showUnread();
    });
}

void TForm1::showUnread()
{
    setWindowTitle((m_unread > 0 ? ui::captions::unreadTitle(m_unread) : ui::windowTitle()) +
                   m_titleNote);
    // The urgency hint: it stays until the window is activated.
    if (m_unread > 0)
        QApplication::alert(this);
}

void TForm1::appendNotice(const std::string &notice) { showNotice(text::fromWire(notice)); }

void TForm1::showNotice(const QString &notice) { Memo1->appendNotice(notice); }

void TForm1::clearList() { ListBox1->clear(); }

void TForm1::setList(const std::vector<std::string> &items)
{
    if (!items.empty())
        m_roomSize = items.size();
    if (ListBox1->setItems(items))
        Memo1->appendNotice(ui::OnlineListView::truncatedNotice(items.size()));
}

void TForm1::endDialog() { emit chatReady(); }

void TForm1::askHistoryLines()
{
    bool ok = false;
    const int lines =
        QInputDialog::getInt(this, ui::windowTitle(), ui::captions::historyLinesPrompt(),
                             ServerSocket1.historyLines(), 0, server::History::kMaxLines, 10, &ok);
    if (!ok)
        return;
    m_settings.setHistoryLines(lines);
    ServerSocket1.setHistoryLinesAndWait(lines);
}

void TForm1::joined() { emit joinedRoom(); }

void TForm1::showRejoin(const QString &text)
{
    m_rejoinText->setText(text);
    const bool shown = !text.isEmpty();
    if (shown == !m_rejoinBar->isHidden())
        return;
    m_rejoinBar->setVisible(shown);
    layOut();
}

void TForm1::appendHistory(const std::string &countLine, const std::vector<std::string> &lines)
{
    // Grey, as what was said before one came is not the conversation one is
    // in; a rule under them, where the lines said since one joined begin.
    Memo1->appendNotice(text::fromWire(countLine));
    for (const std::string &line : lines)
        Memo1->appendNotice(text::fromWire(line));
    showRoomRule();
}

void TForm1::removedByHost() { emit removedFromRoom(); }

void TForm1::setTitleNote(const QString &note)
{
    m_titleNote = note;
    setWindowTitle((m_unread > 0 ? ui::captions::unreadTitle(m_unread) : ui::windowTitle()) +
                   m_titleNote);
}

void TForm1::leaveRoom() { m_client.leaveRoom(); }

void TForm1::setInRoom(bool inRoom)
{
    m_reconnect->setText(inRoom ? ui::captions::changeRoom() : ui::captions::reconnect());
}

void TForm1::showRoomRule() { Memo1->appendNotice(QString(kRuleLength, u'─')); }

void TForm1::attemptFailed(const std::string &notice) { emit attemptFailedWith(notice); }

void TForm1::connectionLost()
{
    if (!m_closing)
        emit connectionDropped();
}

void TForm1::showSecurity(const QString &state, const QString &detail)
{
    m_security->setText(state);
    m_security->setToolTip(detail);
    m_security->setVisible(!state.isEmpty());
    layOut();
}

void TForm1::setPlainCount(std::size_t plain) { emit plainCountChanged(plain); }
