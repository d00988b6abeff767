// What the whole program shares (AppShell): its message boxes, which gather
// errors into one box; the full stop of an error text; the title from the
// program's name; the window icon at the usual and at twice the pixel density,
// and the menu icons that get installed: every size, and the scalable picture
// they are drawn from, show the program's own window icon.

#include "AppShell.h"
#include "Big5.h"
#include "Room.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

using testing_support::hex;
using testing_support::kWaitMs;
using testing_support::ModalWatcher;
using testing_support::pressOk;
using testing_support::visibleBoxOnly;
using testing_support::Watchdog;

const QString kIconDir = QStringLiteral(LANCHAT_ICON_DIR);
constexpr int kDesignSize = 32;
// How far a drawn colour may stray from the window icon's: smoothing at the
// edges is kept out by comparing only inside areas of one colour.
constexpr int kColourTolerance = 24;

QImage windowIcon()
{
    return ui::applicationIcon()
        .pixmap(QSize(kDesignSize, kDesignSize))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// True when every pixel within `radius` of (x, y) has the same colour, or is
// transparent like it.
bool solid(const QImage &design, int x, int y, int radius)
{
    const QRgb centre = design.pixel(x, y);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int nx = x + dx, ny = y + dy;
            const QRgb other = design.rect().contains(nx, ny) ? design.pixel(nx, ny) : 0u;
            const bool bothClear = qAlpha(centre) == 0 && qAlpha(other) == 0;
            if (!bothClear && other != centre)
                return false;
        }
    return true;
}

bool close(QRgb drawn, QRgb expected)
{
    if (qAlpha(expected) == 0)
        return qAlpha(drawn) <= kColourTolerance;
    return qAlpha(drawn) >= 255 - kColourTolerance &&
           std::abs(qRed(drawn) - qRed(expected)) <= kColourTolerance &&
           std::abs(qGreen(drawn) - qGreen(expected)) <= kColourTolerance &&
           std::abs(qBlue(drawn) - qBlue(expected)) <= kColourTolerance;
}

struct Comparison {
    int compared = 0;
    int differing = 0;
    std::string firstDifference;
};

// Compares each pixel of `picture` whose centre falls inside an area of one
// colour of the window icon with that colour.
Comparison compareWithWindowIcon(const QImage &picture)
{
    const QImage design = windowIcon();
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // A pixel of a picture smaller than the design covers up to three of its
    // pixels: the area around it must be one colour that far.
    const int radius = image.width() < kDesignSize ? 2 : 1;
    Comparison result;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int dx = (2 * x + 1) * kDesignSize / (2 * image.width());
            const int dy = (2 * y + 1) * kDesignSize / (2 * image.height());
            if (!solid(design, dx, dy, radius))
                continue;
            ++result.compared;
            const QRgb drawn = image.pixel(x, y), expected = design.pixel(dx, dy);
            if (close(drawn, expected))
                continue;
            if (result.differing++ == 0)
                result.firstDifference = QStringLiteral("at %1,%2 #%3 where the window icon has #%4")
                                             .arg(x)
                                             .arg(y)
                                             .arg(drawn, 8, 16, QChar(u'0'))
                                             .arg(expected, 8, 16, QChar(u'0'))
                                             .toStdString();
        }
    return result;
}

void expectWindowIcon(const QImage &picture, const QString &what)
{
    const Comparison result = compareWithWindowIcon(picture);
    // A good part of the picture, even at 16 px, lies inside areas of one
    // colour, so the comparison cannot pass by comparing nothing.
    EXPECT_GE(result.compared, picture.width() * picture.height() / 5) << what.toStdString();
    EXPECT_EQ(result.differing, 0) << what.toStdString() << ": " << result.differing << " of "
                                   << result.compared << " pixels differ, first "
                                   << result.firstDifference;
}

TEST(MenuIcons, EverySizeShowsTheWindowIcon)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = kIconDir + QStringLiteral("/lanchat-%1.png").arg(size);
        QImage picture;
        ASSERT_TRUE(picture.load(file)) << file.toStdString();
        EXPECT_EQ(picture.size(), QSize(size, size)) << file.toStdString();
        EXPECT_TRUE(picture.hasAlphaChannel()) << file.toStdString();
        expectWindowIcon(picture, file);
    }
}

TEST(MenuIcons, ScalableIconDrawsTheWindowIcon)
{
    const QString renderer = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (renderer.isEmpty())
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed: cannot draw the SVG";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int size : {32, 96}) {
        const QString out = dir.filePath(QStringLiteral("icon-%1.png").arg(size));
        QProcess process;
        process.start(renderer, {QStringLiteral("--width"), QString::number(size),
                                 QStringLiteral("--height"), QString::number(size),
                                 kIconDir + QStringLiteral("/lanchat.svg"),
                                 QStringLiteral("--output"), out});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QImage picture;
        ASSERT_TRUE(picture.load(out));
        ASSERT_EQ(picture.size(), QSize(size, size));
        expectWindowIcon(picture, QStringLiteral("lanchat.svg at %1 px").arg(size));
    }
}

// "same" when both pictures have one size and every pixel within a step or two
// of rounding (a picture may be kept premultiplied); else what differs.
std::string difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height())
            .toStdString();
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            const bool clear = qAlpha(p) == 0 && qAlpha(q) == 0;
            if (!clear &&
                (std::abs(qAlpha(p) - qAlpha(q)) > 2 || std::abs(qRed(p) - qRed(q)) > 2 ||
                 std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2))
                ++differing;
        }
    return differing == 0 ? "same" : std::to_string(differing) + " pixels differ";
}

// At the usual density the window icon is the 32 x 32 picture itself, drawn
// in sixteen colours without smoothing: any larger one scaled down would have
// more, and partly transparent edges.
TEST(WindowIcon, ThirtyTwoSquareInSixteenColoursAtTheUsualDensity)
{
    const QIcon icon = ui::applicationIcon();
    ASSERT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image =
        icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    std::set<QRgb> colours;
    int partlyTransparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            if (qAlpha(pixel) != 255)
                ++partlyTransparent;
            colours.insert(pixel);
        }
    EXPECT_EQ(partlyTransparent, 0);
    EXPECT_GE(colours.size(), 2u);
    EXPECT_LE(colours.size(), 16u);
}

// At twice the pixel density the window icon comes from a picture with that
// many pixels, the same design, rather than the 32 x 32 one blown up.
TEST(WindowIcon, SharpAtTwiceThePixelDensity)
{
    const QIcon icon = ui::applicationIcon();
    for (int size : {32, 64, 128}) {
        const QString file = kIconDir + QStringLiteral("/lanchat-%1.png").arg(2 * size);
        SCOPED_TRACE(file.toStdString());
        const QPixmap pixmap = icon.pixmap(QSize(size, size), 2.0);
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        QImage picture;
        ASSERT_TRUE(picture.load(file));
        EXPECT_EQ(difference(pixmap.toImage(), picture), "same");
    }
    // At the usual density, the picture drawn in sixteen colours (checked above).
    const QImage usual = icon.pixmap(QSize(kDesignSize, kDesignSize), 1.0).toImage();
    QImage menuPicture;
    ASSERT_TRUE(menuPicture.load(kIconDir + QStringLiteral("/lanchat-32.png")));
    EXPECT_NE(difference(usual, menuPicture), "same")
        << "the 32 x 32 picture is the one drawn in sixteen colours, not the menu's";
}

// --- Message boxes -----------------------------------------------------------

// Errors that one handler raises, and errors raised while the box is up, all go
// into one box; the box lists the first, counts the others and shows the latest.
// The open box is not laid out again for each error: its text changes at the
// next refresh, a fraction of a second later.
TEST(MessageBoxes, ErrorsJoinTheBoxThatIsUpOrAboutToOpen)
{
    Watchdog watchdog;
    ui::MessageBoxes boxes;
    int answered = 0;
    int visible = -1;
    bool floodReturned = false;
    bool busy = false;
    QString title, before, during, text, next;
    long long counted = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalWatcher user([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || busy)
            return;
        if (answered == 0) {
            busy = true;
            before = box->text();
            for (int i = 1; i <= 1000; ++i)
                boxes.report("latest-" + std::to_string(i));
            floodReturned = true;
            during = box->text();
            counted = boxes.moreErrors();
            EXPECT_EQ(visibleBoxOnly(&visible), box);
            EXPECT_EQ(boxes.errorBox(), box);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return box->text().contains(QStringLiteral("latest-1000.")); }, kWaitMs));
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            busy = false;
        } else {
            next = box->text();
        }
        ++answered;
        pressOk(box);
    });

    // The box opens once this handler has returned to the event loop.
    boxes.report("'x' is not a valid integer value");
    boxes.report("List index out of bounds (1)");
    EXPECT_EQ(boxes.errorBox(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 1; }, kWaitMs));

    EXPECT_TRUE(floodReturned);
    EXPECT_EQ(during, before);
    EXPECT_EQ(counted, 1001);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(boxes.errorBox(), nullptr);
    // The window's Chinese title, not the program file's name.
    EXPECT_EQ(title, QStringLiteral("聊天室"));
    EXPECT_EQ(ui::applicationTitle(), QStringLiteral("test_shell"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(text.startsWith(QStringLiteral("'x' is not a valid integer value.\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1001"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("latest-1000."))) << text.toStdString();
    // It keeps to the latest few by text, not a thousand lines.
    EXPECT_FALSE(text.contains(QStringLiteral("latest-1."))) << text.toStdString();

    // The next error opens a fresh box of its own.
    boxes.report("second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, kWaitMs));
    EXPECT_EQ(next, QStringLiteral("second."));
}

// Ten thousand malformed messages from a peer while the error box is up (the
// flood limit lifted): they all go into the one box, which counts them, and the
// room keeps relaying meanwhile: a good line after them reaches its reader
// while the box is still up.
TEST(MessageBoxes, ErrorFloodWhileTheBoxIsUpIsCountedAndTheRoomGoesOn)
{
    Watchdog watchdog;
    ui::MessageBoxes boxes;
    server::Room room(boxes);
    room.chat().setFloodLimit(1000000, std::chrono::seconds(10));
    room.open(0);
    ASSERT_TRUE(room.isOpen());

    QTcpSocket peer;
    QByteArray received;
    QObject::connect(&peer, &QTcpSocket::readyRead, &peer, [&] { received += peer.readAll(); });
    peer.connectToHost(QHostAddress::LocalHost, room.port());
    ASSERT_TRUE(peer.waitForConnected(kWaitMs));
    peer.write("1001\rEve\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.contains("6001"); }, kWaitMs));

    int boxesSeen = 0;
    bool busy = false;
    bool lineWhileUp = false;
    QString text;
    ModalWatcher user([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || busy)
            return;
        busy = true;
        ++boxesSeen;
        QByteArray flood;
        for (int i = 0; i < 10000; ++i)
            flood += "1001\x1b";
        peer.write(flood + "1002\rEve\rdone\r\x1b");
        lineWhileUp = QTest::qWaitFor([&] { return received.contains("done"); }, kWaitMs);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return box->text().contains(QStringLiteral("之後又發生 10000 個錯誤")); },
            kWaitMs))
            << box->text().toStdString();
        text = box->text();
        pressOk(box);
        busy = false;
    });
    peer.write("x\r\x1b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxesSeen == 1 && !busy; }, 2 * kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_TRUE(lineWhileUp);
    EXPECT_EQ(boxes.moreErrors(), 10000);
    EXPECT_TRUE(text.startsWith(QStringLiteral("'x' is not a valid integer value.\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("List index out of bounds (1)")))
        << text.toStdString();
    room.socket().Close();
}

TEST(MessageBoxes, InformShowsThePlainNotice)
{
    Watchdog watchdog;
    ui::MessageBoxes boxes;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QTimer::singleShot(0, [&] {
        int visible = 0;
        QMessageBox *box = visibleBoxOnly(&visible);
        if (!box)
            return;
        EXPECT_EQ(box, boxes.infoBox());
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        pressOk(box);
    });
    boxes.inform(big5::kCannotConnect);
    EXPECT_EQ(boxes.infoBox(), nullptr);
    EXPECT_EQ(title, QStringLiteral("聊天室"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(text, QStringLiteral("無法連線到SERVER端"));
}

// --- Shell rules ---------------------------------------------------------------

// Qt's own texts (the boxes' buttons, the file dialog) speak Chinese once its
// translations are loaded, as the program does at its start.
TEST(QtTexts, QtsOwnButtonsAreInTraditionalChinese)
{
    QTranslator *translator = ui::loadQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QMessageBox box(QMessageBox::NoIcon, QString(), QString(),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

TEST(ErrorText, FullStopAfterALastByteAboveTheStop)
{
    const std::pair<std::string, std::string> cases[] = {
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
        {"List index out of bounds (1)", "List index out of bounds (1)"},
        {"", ""},
        {"Done.", "Done."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"code 1", "code 1."},
        {big5::kCannotConnect, big5::kCannotConnect + "."},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(hex(ui::withFullStop(in)), hex(out)) << in;
}

// The first character stays as stored; the rest goes to lower case.
TEST(Title, ExecutableNameCutAtItsFirstDot)
{
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/lanchat", "lanchat"},
        {"/usr/bin/LanChat", "Lanchat"},
        {"/x/CHAT.EXE", "Chat"},
        {"/x/my.chat.room", "my"},
        {"ABC", "Abc"},
        {"", ""},
    };
    for (const auto &[path, title] : cases)
        EXPECT_EQ(ui::applicationTitleFor(path), title) << path.toStdString();
}

} // namespace
