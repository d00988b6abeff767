#include <QApplication>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Qt warns when it is misused: a read of a socket that is not open, a signal
// bound to something that does not exist, a timer started from the wrong
// thread. Each such warning fails the test during which it came, or the run
// when it came outside any test; it is still printed as Qt prints it. The
// platform plugins' own chatter is not ours and is only printed: the
// offscreen platform says of each window feature it lacks "This plugin does
// not support ...", and categories "qt.qpa.*" are the plugins' own.
QtMessageHandler g_qtHandler = nullptr;
std::atomic<bool> g_inTest{false};
std::atomic<int> g_warningsOutsideTests{0};

void failOnQtWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_qtHandler(type, context, text);
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (context.category && std::strncmp(context.category, "qt.qpa.", 7) == 0)
        return;
    if (text.startsWith(QLatin1String("This plugin does not support ")))
        return;
    if (g_inTest)
        ADD_FAILURE() << "Qt warned: " << text.toStdString();
    else
        ++g_warningsOutsideTests;
}

class QtWarningsFail : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override { g_inTest = true; }
    void OnTestEnd(const ::testing::TestInfo &) override { g_inTest = false; }
};

// Every test starts with nothing remembered: what the program stored in an
// earlier test (the last connection, the font size) is cleared first.
class FreshSettings : public ::testing::EmptyTestEventListener {
public:
    explicit FreshSettings(QString folder) : m_folder(std::move(folder)) {}

    void OnTestStart(const ::testing::TestInfo &) override
    {
        QDirIterator files(m_folder, {QStringLiteral("*.conf")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QSettings settings(files.next(), QSettings::IniFormat);
            settings.clear();
            settings.sync();
        }
    }

private:
    QString m_folder;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's settings go to a config folder of this run's own, never
    // the user's, and never one that another suite running at the same time
    // writes to.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A room a test opens is announced to no real network: outside the
    // DNS-SD lab (tests/dnssd_lab.sh, which gives each side a bus of its own)
    // the system bus, and the Avahi daemon behind it, is out of reach.
    if (qEnvironmentVariableIsEmpty("LAB_DIR"))
        qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                QFile::encodeName("unix:path=" + config.path() + "/no-system-bus"));
    // Nor do lines notify on the desktop of whoever runs the tests: the
    // session bus is out of reach too (the suite of notifications starts a
    // bus of its own).
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QFile::encodeName("unix:path=" + config.path() + "/no-session-bus"));
    // Where none is set (a root shell, CI), Qt warns that it picks one: a
    // private folder of this run's own is what it would pick.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    g_qtHandler = qInstallMessageHandler(failOnQtWarning);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings(config.path()));
    ::testing::UnitTest::GetInstance()->listeners().Append(new QtWarningsFail);
    const int result = RUN_ALL_TESTS();
    if (g_warningsOutsideTests > 0) {
        std::fprintf(stderr, "%d Qt warning(s) outside any test\n", g_warningsOutsideTests.load());
        return 1;
    }
    return result;
}
