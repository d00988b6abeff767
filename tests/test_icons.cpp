// The window icon at the usual and at twice the pixel density, and the menu
// icons that get installed: every size, and the scalable picture they are
// drawn from, show the program's own window icon.

#include "AppShell.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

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

} // namespace
