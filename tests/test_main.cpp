#include <QApplication>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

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
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings(config.path()));
    return RUN_ALL_TESTS();
}
