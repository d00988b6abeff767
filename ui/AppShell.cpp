/*
 * Derives the program's title from its executable, loads Qt's translations, draws the icon and
 * runs the message boxes. Errors go through addError, which defers the first to showError by a
 * zero timer and gathers later ones as a count and a short list; a single-shot timer then rewrites
 * the open box. Error and info boxes wait in run, which may leave the keyboard where it is, while
 * the two questions always use exec. The pointers to open boxes are set only while their box
 * waits, and decide whether a new message joins it.
 */
#include "AppShell.h"

#include "WireText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

// The resources of a static library are registered by hand, before first use.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace ui {

QString applicationTitleFor(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // The first dot, not the last: "LanChat.v2.exe" is cut to "LanChat" and ends up as "Lanchat".
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle() { return applicationTitleFor(QCoreApplication::applicationFilePath()); }

QTranslator *loadQtTranslations(QCoreApplication &application)
{
    auto *translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript,
                                  QLocale::Taiwan),
                          QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

std::string withFullStop(const std::string &text)
{
    // Compared unsigned, since a Big5 byte such as 0xA4 is negative where char is signed and would
    // count as below ".". A text already ending in "." gets no second one, as the test is strict.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        return text + '.';
    return text;
}

QIcon applicationIcon()
{
    // Two speech bubbles in the sixteen standard colours, no smoothing, so the
    // picture keeps to that palette.
    const QColor navy(0, 0, 128), blue(0, 0, 255), white(255, 255, 255), yellow(255, 255, 0),
        olive(128, 128, 0), black(0, 0, 0);
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds uninitialized pixels, so the background has to be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.setPen(navy);
    painter.setBrush(blue);
    painter.drawRoundedRect(1, 2, 22, 15, 4, 4);
    const QPoint leftTail[] = {{5, 17}, {5, 22}, {10, 17}};
    painter.drawPolygon(leftTail, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white);
    for (int x : {6, 11, 16})
        painter.drawRect(x, 9, 2, 2);

    painter.setPen(olive);
    painter.setBrush(yellow);
    painter.drawRoundedRect(10, 14, 20, 13, 4, 4);
    const QPoint rightTail[] = {{24, 27}, {27, 31}, {20, 27}};
    painter.drawPolygon(rightTail, 3);
    painter.setPen(black);
    painter.drawLine(14, 19, 26, 19);
    painter.drawLine(14, 22, 22, 22);
    // Painting has to end before the image is converted to a pixmap.
    painter.end();
    QIcon icon(QPixmap::fromImage(image));
    // The same design drawn larger, from the menu icons, for big icons and
    // for screens at twice the density, where the 32 x 32 picture would be
    // blown up. Smaller sizes are the 32 x 32 picture scaled down.
    initIconResources();
    for (const int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/lanchat-%1.png").arg(size), QSize(size, size));
    return icon;
}

MessageBoxes::MessageBoxes(QObject *parent) : QObject(parent)
{
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        if (m_error)
            refreshErrorText();
    });
}

// The full stop is added before decoding, because the test for it looks at the last byte of the
// wire text.
void MessageBoxes::report(const std::string &text) { addError(text::fromWire(withFullStop(text))); }

void MessageBoxes::reportLocal(const QString &text) { addError(text); }

void MessageBoxes::addError(QString text)
{
    // The pending flag covers the time between the first report and its box opening, so errors
    // raised then join that box instead of scheduling another.
    if (m_error || m_errorPending) {
        ++m_extra;
        m_more.push_back(std::move(text));
        // Drops the oldest text but not its count: after 12 further errors the list holds the
        // latest 10 and m_extra is 12.
        if (m_more.size() > static_cast<std::size_t>(kListedErrors))
            m_more.pop_front();
        // A running timer is left alone; restarting it at each error would put the refresh off for
        // as long as errors kept coming quickly.
        if (m_error && !m_refresh.isActive())
            m_refresh.start();
        return;
    }
    m_first = std::move(text);
    m_more.clear();
    m_extra = 0;
    m_errorPending = true;
    // A zero timer fires from the event loop, so the handler reporting the error finishes first.
    // The loop may also be the nested one of another open box.
    QTimer::singleShot(0, this, &MessageBoxes::showError);
}

int MessageBoxes::run(QMessageBox &box)
{
    const QWidget *home = m_keyboardHome;
    // Without a focused line box in an active window there is no typing to protect, so the box
    // runs modally.
    if (!home || !home->hasFocus() || !home->window()->isActiveWindow())
        return box.exec();
    box.setWindowModality(Qt::NonModal);
    box.setAttribute(Qt::WA_ShowWithoutActivating);
    // The box lives on the caller's stack, so this call must not return before it is answered: the
    // local loop does the waiting that exec() would do.
    QEventLoop loop;
    connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    // Where the window system activates a new window all the same, the
    // keyboard goes back to the line box at once.
    QWidget *typing = m_keyboardHome;
    typing->window()->activateWindow();
    typing->setFocus();
    loop.exec();
    return box.result();
}

void MessageBoxes::showError()
{
    m_errorPending = false;
    QMessageBox box(QMessageBox::Critical, windowTitle(), m_first, QMessageBox::Ok);
    m_error = &box;
    // Errors that came while the box was pending started no refresh, so they are put into its text
    // here.
    if (m_extra > 0)
        refreshErrorText();
    run(box);
    // From here a new error starts a box of its own; stopping the timer keeps a leftover tick from
    // refreshing that one early.
    m_error = nullptr;
    m_refresh.stop();
}

// Needs m_error set, which both callers see to. The text is rebuilt from the first error each
// time, so nothing is listed twice.
void MessageBoxes::refreshErrorText()
{
    QString text = m_first;
    text += captions::moreErrors(m_extra);
    if (m_extra > static_cast<long long>(m_more.size()))
        text += captions::moreErrorsLeftOut();
    for (const QString &line : m_more)
        text += u'\n' + line;
    m_error->setText(text);
}

void MessageBoxes::inform(const std::string &text) { inform(text::fromWire(text)); }

void MessageBoxes::inform(const QString &message) { inform(message, QString()); }

bool MessageBoxes::inform(const QString &message, const QString &action)
{
    // With a box already up, its text is replaced and this call returns false without waiting; the
    // earlier call goes on waiting for the answer.
    if (m_info) {
        m_info->setText(message);
        return false;
    }
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), message, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    // With a second button present, Esc still counts as OK, so dismissing the box never reports
    // the action as chosen.
    box.setEscapeButton(QMessageBox::Ok);
    QAbstractButton *actionButton =
        action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
    m_info = &box;
    run(box);
    m_info = nullptr;
    return actionButton && box.clickedButton() == actionButton;
}

QMessageBox::StandardButton MessageBoxes::askToSave(const QString &question, bool *dontAskAgain)
{
    QMessageBox box(QMessageBox::Question, windowTitle(), question,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(captions::save());
    box.button(QMessageBox::Discard)->setText(captions::dontSave());
    box.button(QMessageBox::Cancel)->setText(captions::cancel());
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    // Asked at every leave, the question wears people out.
    if (dontAskAgain)
        box.setCheckBox(new QCheckBox(captions::dontAskAgain(), &box));
    m_question = &box;
    box.exec();
    m_question = nullptr;
    // Read whatever the answer was, so a tick is passed on with Cancel too.
    if (dontAskAgain)
        *dontAskAgain = box.checkBox()->isChecked();
    // Esc and closing the box arrive as the Cancel button, set as the escape button above.
    return box.standardButton(box.clickedButton());
}

bool MessageBoxes::askToCloseRoom(const QString &question)
{
    QMessageBox box(QMessageBox::Question, windowTitle(), question,
                    QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(captions::closeRoom());
    box.button(QMessageBox::No)->setText(captions::cancelKeyN());
    // Enter does not end the room for everybody by itself.
    box.setDefaultButton(QMessageBox::No);
    // Esc gives the same answer as the default button, so only an explicit Yes returns true.
    box.setEscapeButton(QMessageBox::No);
    m_closeQuestion = &box;
    box.exec();
    m_closeQuestion = nullptr;
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

} // namespace ui
