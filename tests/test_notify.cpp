// Notifications, mentions and links: the chat window's notifier talking to a
// notification service of the test's own on a session bus of the test's own
// (a dbus-daemon started here), with the rate limit on a clock the test moves;
// the window without a bus; and what the transcript marks in a line, with a
// click and a drag on a link of the real widget.

#include "Big5.h"
#include "DesktopNotifications.h"
#include "LineMarks.h"
#include "Notifier.h"
#include "TestSupport.h"
#include "Transcript.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowSupport.h"
#include "WireText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::kWaitMs;
using testing_support::ModalWatcher;
using testing_support::qbytes;
using testing_support::ScriptedServer;
using testing_support::Watchdog;

const QString kName = QStringLiteral("小明");

// --- A session bus and a notification service of the test's own --------------

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";

// A dbus-daemon for this test alone, listening in a folder of its own. Its
// configuration names no folders of services to start on demand: a
// notification service installed on the machine is never started on it.
class FakeSessionBus {
public:
    FakeSessionBus()
    {
        if (!QFileInfo(QLatin1String(kDaemon)).isExecutable() || !m_folder.isValid())
            return;
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(m_folder.path()) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(QLatin1String(kDaemon),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(kWaitMs))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kWaitMs)) {
        }
        m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    }
    ~FakeSessionBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kWaitMs))
            m_daemon.kill();
        m_daemon.waitForFinished(kWaitMs);
    }
    FakeSessionBus(const FakeSessionBus &) = delete;
    FakeSessionBus &operator=(const FakeSessionBus &) = delete;

    // Empty when the daemon could not be started.
    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

// org.freedesktop.Notifications as a desktop offers it, recording every
// notification asked for; ids count from 1, a replaced one keeps its id.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString app;
        uint replaces;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };

    static constexpr char kConnection[] = "fake-notification-service";

    explicit FakeNotificationService(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QLatin1String(kConnection)))
    {
        registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                          QDBusConnection::ExportAllSlots) &&
                     m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationService() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QLatin1String(kConnection));
    }

    bool waitForCount(std::size_t count) const
    {
        return QTest::qWaitFor([&] { return notifications.size() >= count; }, kWaitMs);
    }
    // The user clicks notification `id`.
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus.send(signal);
    }

    bool registered = false;
    std::vector<Notification> notifications;

public slots:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int timeout)
    {
        Q_UNUSED(timeout);
        const uint id = replaces != 0 ? replaces : ++m_lastId;
        notifications.push_back({app, replaces, icon, summary, body, actions, hints, id});
        return id;
    }
    // It reads bodies as markup, as GNOME's and KDE's do.
    QStringList GetCapabilities()
    {
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    }
    void CloseNotification(uint id) { Q_UNUSED(id); }

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
};

// The rate limit's time, moved by the test.
class FakeClock : public ui::NotifyClock {
public:
    qint64 now() const override { return m_now; }
    void callAfter(qint64 delay, std::function<void()> due) override
    {
        m_dueAt = m_now + delay;
        m_due = std::move(due);
    }
    void cancel() override { m_due = {}; }
    bool waiting() const { return bool(m_due); }

    // Moves the time on, and makes the call that is due by then.
    void advance(qint64 ms)
    {
        m_now += ms;
        if (m_due && m_dueAt <= m_now)
            std::exchange(m_due, {})();
    }

private:
    qint64 m_now = 1000000;
    qint64 m_dueAt = 0;
    std::function<void()> m_due;
};

// --- The chat window --------------------------------------------------------------

// A chat line as the server relays it: "<speaker>說: <text>", Big5.
std::string chatLine(const QString &speaker, const QString &text)
{
    return text::toWire(speaker) + big5::kSaid + text::toWire(text);
}

// Shows the window; its dialog comes up by itself and joins `server` as 小明.
void joinAsMing(TForm1 &form1, TForm2 &dlg, ScriptedServer &server)
{
    dlg.NAME->setText(kName);
    dlg.IPADDR->setText(QStringLiteral("127.0.0.1"));
    dlg.PORT->setText(QString::number(server.port()));
    bool pressed = false;
    ModalWatcher user([&](QWidget *modal) {
        if (modal == &dlg && !pressed) {
            pressed = true;
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
        }
    });
    form1.show();
    const std::string joinMessage = "1001\r" + big5::kMing + "\r\x1b";
    ASSERT_EQ(server.take(joinMessage.size()), joinMessage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, kWaitMs));
}

// The chat window with its dialog, joined as 小明 to a scripted server, its
// notifier talking to the fake service on the fake bus on the fake clock.
class NotifyWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.address().isEmpty())
            GTEST_SKIP() << "no dbus-daemon at " << kDaemon;
        service = std::make_unique<FakeNotificationService>(bus.address());
        ASSERT_TRUE(service->registered);
        form1.notifier().setSender(std::make_unique<ui::DesktopNotifications>(bus.address()));
        auto made = std::make_unique<FakeClock>();
        clock = made.get();
        form1.notifier().setClock(std::move(made));
        joinAsMing(form1, dlg, server);
        ASSERT_FALSE(HasFatalFailure());
        other.setWindowTitle(QStringLiteral("another program"));
        other.resize(200, 100);
    }

    // Another program takes the focus, or the chat window takes it back.
    void leaveWindow()
    {
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(form1.isActiveWindow());
    }
    void returnToWindow()
    {
        form1.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form1));
    }

    // The server relays `lines`; returns once the window has read them all.
    void relay(const std::vector<std::string> &lines)
    {
        std::string bytes;
        for (const std::string &line : lines)
            bytes += "6002\r" + line + "\r\x1b";
        const qsizetype before = testing_support::transcriptOf(form1).size();
        server.write(bytes);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return testing_support::transcriptOf(form1).size() >=
                       before + static_cast<qsizetype>(lines.size());
            },
            kWaitMs));
    }

    // The body of notification `index`, and the id it replaced.
    QString body(std::size_t index) const { return service->notifications.at(index).body; }
    uint replaced(std::size_t index) const { return service->notifications.at(index).replaces; }
    uint id(std::size_t index) const { return service->notifications.at(index).id; }
    std::size_t count() const { return service->notifications.size(); }

    Watchdog watchdog;
    FakeSessionBus bus;
    std::unique_ptr<FakeNotificationService> service;
    ScriptedServer server;
    testing_support::ProgramRig program;
    TForm1 &form1 = program.form;
    TForm2 &dlg = *program.dialog;
    FakeClock *clock = nullptr;
    QWidget other;
};

// What a notification of a line looks like, and what never notifies: a line
// while the window is active, this program's own lines (even naming the user),
// the program's notices. Each notification the service gets comes in the order
// asked for, so a line that must notify after those that must not shows that
// none of them did.
TEST_F(NotifyWindow, ALineInTheBackgroundNotifiesOwnLinesAndNoticesNever)
{
    returnToWindow();
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("while you look"))});
    leaveWindow();
    relay({chatLine(kName, QStringLiteral("my own line")),
           chatLine(kName, QStringLiteral("我是小明"))});
    form1.showNotice(QStringLiteral("a notice of the program's own"));
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("a<b & 你好"))});
    ASSERT_TRUE(service->waitForCount(1));
    ASSERT_EQ(count(), 1u);
    const FakeNotificationService::Notification &shown = service->notifications[0];
    EXPECT_EQ(shown.app, QStringLiteral("lanchat"));
    EXPECT_EQ(shown.icon, QStringLiteral("lanchat"));
    EXPECT_EQ(shown.summary, QStringLiteral("聊天室"));
    // Escaped, since this service reads bodies as markup.
    EXPECT_EQ(shown.body, QStringLiteral("小華說: a&lt;b &amp; 你好"));
    EXPECT_EQ(shown.replaces, 0u);
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("lanchat"));

    // A long line is cut in the notification, whole in the transcript.
    clock->advance(ui::Notifier::kIntervalMs);
    relay({chatLine(QStringLiteral("小華"), QString(300, u'長'))});
    ASSERT_TRUE(service->waitForCount(2));
    const QStringList gathered = body(1).split(u'\n');
    ASSERT_EQ(gathered.size(), 2);
    EXPECT_EQ(gathered[0], QStringLiteral("2 則新訊息"));
    EXPECT_EQ(gathered[1].size(), ui::Notifier::kMaxBodyChars);
    EXPECT_TRUE(gathered[1].startsWith(QStringLiteral("小華說: 長長")));
    EXPECT_TRUE(gathered[1].endsWith(u'…'));
    EXPECT_EQ(testing_support::transcriptOf(form1).last().size(), 5 + 300);
}

// A burst is one notification at once and one at the end of the interval,
// which counts the lines since the window was last active and takes the first
// one's place; activating the window starts the count again.
TEST_F(NotifyWindow, ABurstGathersIntoOneNotificationThatReplacesTheLast)
{
    leaveWindow();
    std::vector<std::string> burst;
    for (int i = 1; i <= 5; ++i)
        burst.push_back(chatLine(QStringLiteral("小華"), QStringLiteral("line %1").arg(i)));
    relay(burst);
    ASSERT_TRUE(service->waitForCount(1));
    EXPECT_EQ(body(0), QStringLiteral("小華說: line 1"));

    clock->advance(ui::Notifier::kIntervalMs - 1);
    EXPECT_TRUE(clock->waiting()) << "not before the interval is over";
    clock->advance(1);
    ASSERT_TRUE(service->waitForCount(2));
    ASSERT_EQ(count(), 2u) << "one notification for the other four";
    EXPECT_EQ(body(1), QStringLiteral("5 則新訊息\n小華說: line 5"));
    EXPECT_EQ(replaced(1), id(0));

    // Within the next interval: gathered again, in the same place.
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("line 6"))});
    clock->advance(ui::Notifier::kIntervalMs);
    ASSERT_TRUE(service->waitForCount(3));
    EXPECT_EQ(body(2), QStringLiteral("6 則新訊息\n小華說: line 6"));
    EXPECT_EQ(replaced(2), id(0));

    // Seen: what comes afterwards counts from one, and once the interval is
    // over a line notifies at once.
    returnToWindow();
    leaveWindow();
    clock->advance(ui::Notifier::kIntervalMs);
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("line 7"))});
    ASSERT_TRUE(service->waitForCount(4));
    EXPECT_EQ(body(3), QStringLiteral("小華說: line 7"));
}

// A line that names the user notifies at once, during the interval, on its
// own: the gathered lines do not take its place. Mentions close together take
// each other's.
TEST_F(NotifyWindow, AMentionNotifiesAtOnceOnItsOwn)
{
    leaveWindow();
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("first"))});
    ASSERT_TRUE(service->waitForCount(1));
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("second")),
           chatLine(QStringLiteral("小華"), QStringLiteral("小明，在嗎？"))});
    ASSERT_TRUE(service->waitForCount(2));
    EXPECT_EQ(body(1), QStringLiteral("小華說: 小明，在嗎？"));
    EXPECT_EQ(replaced(1), 0u);
    const uint mention = id(1);

    relay({chatLine(QStringLiteral("阿美"), QStringLiteral("小明 也看一下"))});
    ASSERT_TRUE(service->waitForCount(3));
    EXPECT_EQ(replaced(2), mention);

    clock->advance(ui::Notifier::kIntervalMs);
    ASSERT_TRUE(service->waitForCount(4));
    EXPECT_EQ(body(3), QStringLiteral("2 則新訊息\n小華說: second"));
    EXPECT_EQ(replaced(3), id(0));
}

// A click on the notification brings the window forward.
TEST_F(NotifyWindow, AClickOnTheNotificationBringsTheWindowForward)
{
    leaveWindow();
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("look"))});
    ASSERT_TRUE(service->waitForCount(1));
    service->click(id(0));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form1));
}

// 設定 > 通知: 關閉 notifies nothing and 只有提到我的 only mentions; the choice
// is remembered for the next run. Mentions stay marked in the transcript.
TEST_F(NotifyWindow, TheModeInTheSettingsMenuChoosesWhatNotifies)
{
    QMenu *menu = nullptr;
    for (QAction *action : form1.settingsMenu()->actions())
        if (action->menu() && action->text() == QStringLiteral("通知(&N)"))
            menu = action->menu();
    ASSERT_NE(menu, nullptr);
    const auto choose = [&](const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text() == text)
                action->trigger();
    };
    const auto checked = [&] {
        for (QAction *action : menu->actions())
            if (action->isChecked())
                return action->text();
        return QString();
    };
    EXPECT_EQ(checked(), QStringLiteral("每一行(&A)"));

    leaveWindow();
    choose(QStringLiteral("關閉(&O)"));
    EXPECT_EQ(form1.settings().notifyMode(), ui::NotifyMode::Off);
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("plain")),
           chatLine(QStringLiteral("小華"), QStringLiteral("小明 you there"))});
    choose(QStringLiteral("只有提到我的(&M)"));
    EXPECT_EQ(form1.settings().notifyMode(), ui::NotifyMode::Mentions);
    relay({chatLine(QStringLiteral("小華"), QStringLiteral("plain again")),
           chatLine(QStringLiteral("小華"), QStringLiteral("小明 now?"))});
    ASSERT_TRUE(service->waitForCount(1));
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(body(0), QStringLiteral("小華說: 小明 now?"));

    // Marked all the same, whatever notifies.
    form1.Memo1->flush();
    const QTextBlock line = form1.Memo1->document()->lastBlock().previous().previous();
    ASSERT_EQ(line.text(), QStringLiteral("小華說: 小明 you there"));
    bool marked = false;
    for (const QTextLayout::FormatRange &range : line.textFormats())
        marked |= range.start == 5 && range.length == 2 && range.format.background() != QBrush();
    EXPECT_TRUE(marked);

    ui::ProgramParts nextParts;
    TForm1 next(nextParts);
    EXPECT_EQ(next.notifier().mode(), ui::NotifyMode::Mentions);
}

// What names the user, decided on the bytes received: a Latin nickname in any
// case, but not where a Big5 character's trail byte only looks like its first
// letter ("你" is A7 41, "A" among its bytes), nor in this program's own line.
TEST(NotifierMentions, TheNicknameOnTheWire)
{
    class Recorder : public ui::NotificationSender {
    public:
        void show(const QString &, const QString &body, Slot slot, bool) override
        {
            if (slot == Slot::Mention)
                bodies.append(body);
        }
        QStringList bodies;
    };
    ui::Notifier notifier;
    auto made = std::make_unique<Recorder>();
    Recorder &recorder = *made;
    notifier.setSender(std::move(made));
    notifier.setClock(std::make_unique<FakeClock>());
    QWidget window; // never shown, so never active
    notifier.watchWindow(&window);
    notifier.setMode(ui::NotifyMode::Mentions);
    notifier.setParticipant("Alice", "Alice");
    const struct {
        std::string line;
        bool mention;
    } cases[] = {
        {"Bob" + big5::kSaid + "hi ALICE", true},
        {"Bob" + big5::kSaid + "alice's turn", true},
        {"Bob" + big5::kSaid + big5::kHello + "Alice", true},
        {"Bob" + big5::kSaid + "\xA7\x41lice", false},
        {"Bob" + big5::kSaid + "Malice", false},
        {"Alice" + big5::kSaid + "Alice here", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing_support::hex(c.line));
        const qsizetype before = recorder.bodies.size();
        notifier.lineArrived(c.line);
        EXPECT_EQ(recorder.bodies.size() - before, c.mention ? 1 : 0);
    }
}

// --- Without a bus ------------------------------------------------------------

struct Messages {
    Messages() { previous = qInstallMessageHandler(&Messages::record); }
    ~Messages() { qInstallMessageHandler(previous); }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // The offscreen platform's own chatter is not Qt D-Bus's.
        if (!(context.category && QByteArray(context.category).startsWith("qt.qpa.")) &&
            !text.startsWith(QLatin1String("This plugin does not support ")))
            seen.append(text);
        previous(type, context, text);
    }
    static inline QtMessageHandler previous = nullptr;
    static inline QStringList seen;
};

// No session bus named, one that cannot be reached, one without the service:
// a line in the background notifies nothing (offscreen there is no tray
// either) and nobody hears of it, no message, no box; the window counts the
// line in its title as ever.
TEST(NotifyWithoutBus, NothingNotifiesAndNothingIsSaid)
{
    FakeSessionBus emptyBus;
    struct Case {
        const char *name;
        std::optional<QByteArray> address;
    };
    const Case cases[] = {
        {"no address", std::nullopt},
        {"nothing at the address", QByteArray("unix:path=/nonexistent/lanchat-bus")},
        {"a bus without the service", emptyBus.address().toLocal8Bit()},
    };
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address && c.address->isEmpty())
            continue; // no dbus-daemon to start
        if (c.address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *c.address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        Messages::seen.clear();
        {
            Messages messages;
            Watchdog watchdog;
            ScriptedServer server;
            testing_support::ProgramRig program;
            TForm1 &form1 = program.form;
            joinAsMing(form1, *program.dialog, server);
            ASSERT_FALSE(HasFatalFailure());
            QWidget other;
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

            server.write("6002\r" + chatLine(QStringLiteral("小華"), QStringLiteral("hello")) +
                         "\r\x1b");
            auto *desktop = dynamic_cast<ui::DesktopNotifications *>(form1.notifier().sender());
            ASSERT_NE(desktop, nullptr);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return desktop->route() == ui::DesktopNotifications::Route::Nowhere; },
                kWaitMs));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return form1.windowTitle() == QStringLiteral("(1) 聊天室"); }, kWaitMs));
            int boxes = 0;
            testing_support::visibleBoxOnly(&boxes);
            EXPECT_EQ(boxes, 0);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
        testing_support::settle();
        EXPECT_EQ(Messages::seen, QStringList());
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// --- Mentions and links in a line ---------------------------------------------------

// The line with each mention in {} and each link in <>.
QString shownMarks(const QString &line, const std::vector<ui::LineMark> &marks)
{
    QString shown;
    qsizetype done = 0;
    for (const ui::LineMark &mark : marks) {
        const bool link = mark.kind == ui::LineMark::Kind::Link;
        shown += line.mid(done, mark.start - done) + (link ? u'<' : u'{') +
                 line.mid(mark.start, mark.length) + (link ? u'>' : u'}');
        done = mark.start + mark.length;
    }
    return shown + line.mid(done);
}

TEST(LineMarks, MentionsAndLinksAsTheTranscriptMarksThem)
{
    const ui::MentionRule alice{QStringLiteral("Alice"), QStringLiteral("Alice說: ")};
    const ui::MentionRule ming{QStringLiteral("小明"), QStringLiteral("小明說: ")};
    const ui::MentionRule host{QStringLiteral("Alice"), QStringLiteral("[站長]:說: ")};
    struct Case {
        ui::MentionRule rule;
        QString line;
        QString marked;
    };
    const Case cases[] = {
        // Mentions, Latin letters in either case, as a word of their own.
        {alice, QStringLiteral("Bob說: hi alice"), QStringLiteral("Bob說: hi {alice}")},
        {alice, QStringLiteral("Bob說: ALICE! and Alice."),
         QStringLiteral("Bob說: {ALICE}! and {Alice}.")},
        {alice, QStringLiteral("Bob說: Alice2 and Malice"),
         QStringLiteral("Bob說: Alice2 and Malice")},
        {alice, QStringLiteral("Bob說: 嗨Alice你好"), QStringLiteral("Bob說: 嗨{Alice}你好")},
        {alice, QStringLiteral("Bob說: nothing here"), QStringLiteral("Bob說: nothing here")},
        // Not in the speaker prefix of one's own lines; in their text, yes.
        {alice, QStringLiteral("Alice說: hi"), QStringLiteral("Alice說: hi")},
        {alice, QStringLiteral("Alice說: I am Alice"), QStringLiteral("Alice說: I am {Alice}")},
        {host, QStringLiteral("[站長]:說: Alice here"), QStringLiteral("[站長]:說: {Alice} here")},
        {host, QStringLiteral("Alice說: from another Alice"),
         QStringLiteral("{Alice}說: from another {Alice}")},
        // Chinese has no word boundaries.
        {ming, QStringLiteral("小華說: 小明你好"), QStringLiteral("小華說: {小明}你好")},
        {ming, QStringLiteral("小明說: 你好"), QStringLiteral("小明說: 你好")},
        {ming, QStringLiteral("小華說: 小明明天見"), QStringLiteral("小華說: {小明}明天見")},
        // Links at the start, in the middle, at the end.
        {alice, QStringLiteral("https://example.com/a?q=1&r=2#top"),
         QStringLiteral("<https://example.com/a?q=1&r=2#top>")},
        {alice, QStringLiteral("Bob說: see http://a.tw/x_(y) now"),
         QStringLiteral("Bob說: see <http://a.tw/x_(y)> now")},
        {alice, QStringLiteral("Bob說: at http://192.168.0.7:8080/"),
         QStringLiteral("Bob說: at <http://192.168.0.7:8080/>")},
        // The sentence's punctuation stays out of them, ASCII or Chinese.
        {alice, QStringLiteral("Bob說: (see http://a.tw/x)."),
         QStringLiteral("Bob說: (see <http://a.tw/x>).")},
        {alice, QStringLiteral("Bob說: http://a.tw/x, http://b.tw/y; ok?"),
         QStringLiteral("Bob說: <http://a.tw/x>, <http://b.tw/y>; ok?")},
        {alice, QStringLiteral("Bob說: 'http://a.tw/?q=1'?"),
         QStringLiteral("Bob說: '<http://a.tw/?q=1>'?")},
        {ming, QStringLiteral("小華說: 請看（https://example.com/x）"),
         QStringLiteral("小華說: 請看（<https://example.com/x>）")},
        {ming, QStringLiteral("小華說: 網址是https://example.com/x。謝謝"),
         QStringLiteral("小華說: 網址是<https://example.com/x>。謝謝")},
        {ming, QStringLiteral("小華說: http://a.tw/x，小明看"),
         QStringLiteral("小華說: <http://a.tw/x>，{小明}看")},
        // Not links: no address after the scheme, a word ending in "http",
        // another scheme.
        {alice, QStringLiteral("Bob說: http:// and xhttp://a.tw and httpx://a.tw"),
         QStringLiteral("Bob說: http:// and xhttp://a.tw and httpx://a.tw")},
        // The nickname inside an address is the address's.
        {alice, QStringLiteral("Bob說: http://alice.example.com/ alice"),
         QStringLiteral("Bob說: <http://alice.example.com/> {alice}")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ui::LineMarker marker(c.rule);
        EXPECT_EQ(shownMarks(c.line, marker.marks(c.line)), c.marked);
        EXPECT_EQ(marker.mentions(c.line), c.marked.contains(u'{'));
    }
    // Nothing is a mention before the nickname is known.
    EXPECT_FALSE(ui::LineMarker().mentions(QStringLiteral("Bob說: Alice")));
}

// --- The transcript's links and marks as a user meets them ---------------------------

void sendMouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Laid in as formats over the plain text (which copying and saving keep); a
// click on the link opens it, the pointing hand is over it, and a drag that
// starts on it selects.
TEST(TranscriptLinks, MarkedInTheTextClickedOpenedDraggedSelected)
{
    ui::Transcript transcript;
    transcript.resize(500, 200);
    std::vector<QUrl> opened;
    transcript.setLinkOpener([&](const QUrl &url) { opened.push_back(url); });
    transcript.setMentionRule({QStringLiteral("小明"), QStringLiteral("小明說: ")});
    const QString line = QStringLiteral("小華說: 小明 看 https://example.com/x。");
    transcript.appendLine(line);
    transcript.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&transcript));
    transcript.flush();

    const QTextBlock block = transcript.document()->firstBlock();
    ASSERT_EQ(block.text(), line);
    const qsizetype linkStart = line.indexOf(u"https");
    const qsizetype linkLength = QStringLiteral("https://example.com/x").size();
    bool mention = false;
    bool link = false;
    for (const QTextLayout::FormatRange &range : block.textFormats()) {
        if (range.start == 5 && range.length == 2)
            mention = range.format.background() != QBrush() &&
                      range.format.fontWeight() == QFont::Bold && !range.format.isAnchor();
        else if (range.start == linkStart && range.length == linkLength)
            link = range.format.isAnchor() &&
                   range.format.anchorHref() == QStringLiteral("https://example.com/x") &&
                   range.format.fontUnderline();
        else
            EXPECT_FALSE(range.format.isAnchor() || range.format.background() != QBrush())
                << range.start << "+" << range.length;
    }
    EXPECT_TRUE(mention);
    EXPECT_TRUE(link);

    // The plain line, copied and saved.
    transcript.selectAll();
    transcript.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), line);
    QTemporaryDir folder;
    const QString saved = folder.filePath(QStringLiteral("t.txt"));
    ASSERT_TRUE(transcript.saveTo(saved));
    const QStringList savedText = testing_support::savedLines(saved);
    ASSERT_EQ(savedText.size(), 1);
    EXPECT_TRUE(savedText[0].endsWith(u' ' + line)) << savedText[0].toStdString();

    // Inside the link, and on the speaker before it.
    QTextCursor at(transcript.document());
    at.setPosition(block.position() + static_cast<int>(linkStart) + 5);
    const QPoint onLink = transcript.cursorRect(at).center() + QPoint(2, 0);
    at.setPosition(block.position() + 1);
    const QPoint onText = transcript.cursorRect(at).center() + QPoint(2, 0);
    QWidget *view = transcript.viewport();

    sendMouse(view, QEvent::MouseMove, onLink, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
    sendMouse(view, QEvent::MouseMove, onText, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::IBeamCursor);

    sendMouse(view, QEvent::MouseButtonPress, onLink, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, onLink, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/x")));

    // A right click opens nothing; a drag from the link selects and opens nothing.
    sendMouse(view, QEvent::MouseButtonPress, onLink, Qt::RightButton, Qt::RightButton);
    sendMouse(view, QEvent::MouseButtonRelease, onLink, Qt::RightButton, Qt::NoButton);
    sendMouse(view, QEvent::MouseButtonPress, onLink, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, onText, Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, onText, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(
        transcript.textCursor().selectedText().startsWith(QStringLiteral("華說: 小明 看 https")))
        << transcript.textCursor().selectedText().toStdString();
}

} // namespace

#include "test_notify.moc"
