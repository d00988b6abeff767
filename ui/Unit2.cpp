#include "Unit2.h"

#include "AddressBox.h"
#include "AppShell.h"
#include "Captions.h"
#include "CharacterNotice.h"
#include "DialogInput.h"
#include "LanInterfaces.h"
#include "LanTexts.h"
#include "NicknameCheck.h"
#include "PrivateRoom.h"
#include "Protocol.h"
#include "SingleLine.h"
#include "TrustDialogs.h"
#include "Texts.h"
#include "WireText.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {
QLineEdit *flatEdit(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, w, h);
    edit->setFrame(false);
    return edit;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(name);
    result->move(x, y);
    result->adjustSize();
    return result;
}
} // namespace

TForm2::TForm2(const ui::DialogDefaults &defaults, ui::MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_boxes(boxes),
      m_interfaceSource(&discovery::systemInterfaces)
{
    setWindowTitle(ui::captions::connectionSettings());
    setModal(true);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    setFont(font);
    setFixedSize(kClientWidth, kClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, kClientWidth, kClientHeight);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);

    RadioGroup1 = new QGroupBox(ui::captions::accessMode(), Panel1);
    RadioGroup1->setObjectName("RadioGroup1");
    RadioGroup1->setGeometry(6, 6, 160, 34);
    // The frame's top edge runs through the middle of its caption, as on the
    // classic group frame, so the radio buttons below the caption sit inside it
    // even when the CJK font's line is taller than the frame allows for.
    RadioGroup1->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 4px; top: -1px; padding: 0 1px; }"));
    RadioButton1 = new QRadioButton(ui::captions::clientMode(), Panel1);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(9, 18, 91, 17);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(ui::captions::serverMode(), Panel1);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setGeometry(87, 18, 70, 17);

    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(3, 39, 160, 79);
    Panel2->setFrameShape(QFrame::NoFrame);
    Label3 = label(Panel2, "Label3", ui::captions::nickname(), 3, 6);
    NAME = flatEdit(Panel2, "NAME", 39, 3, 112, 20);
    NAME->setMaxLength(kNameBoxLength);
    // A nickname is one line: a pasted line break or ESC would otherwise go
    // into the join as it stands.
    NAME->setValidator(new ui::SingleLineValidator(NAME));
    Label1 = label(Panel2, "Label1", ui::captions::address(), 3, 30);
    IPADDR = new ui::AddressBox(Panel2);
    IPADDR->setObjectName("IPADDR");
    IPADDR->setGeometry(39, 27, 112, 20);
    IPADDR->setFrame(false);
    IPADDR->setRooms(&m_rows);
    Label2 = label(Panel2, "Label2", ui::captions::port(), 3, 54);
    PORT = flatEdit(Panel2, "PORT", 39, 51, 61, 20);
    // The search for rooms that do not announce themselves, beside the port
    // it searches on, and its progress under both.
    Button3 = new QPushButton(ui::captions::search(), Panel2);
    Button3->setObjectName("Button3");
    Button3->setGeometry(103, 51, 48, 20);
    Button3->setAutoDefault(false);
    Button3->setToolTip(ui::captions::searchTip());
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(39, 73, 112, 4);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    PORT->setText(QStringLiteral("7878"));
    // Host mode has nothing to search for; its room's password takes the place.
    PasswordButton = new QPushButton(ui::captions::password(), Panel2);
    PasswordButton->setObjectName("PasswordButton");
    PasswordButton->setGeometry(103, 51, 48, 20);
    PasswordButton->setAutoDefault(false);
    PasswordButton->setCheckable(true);
    PasswordButton->setToolTip(ui::captions::passwordTip());
    PasswordButton->hide();
    // 加密連線 for an address typed by hand: a padlock at the end of the box,
    // closed while ticked.
    SecureAction = new QAction(ui::lockIcon(false), ui::captions::secure(), IPADDR);
    SecureAction->setObjectName("SecureAction");
    SecureAction->setCheckable(true);
    SecureAction->setToolTip(ui::captions::secureTip());
    IPADDR->lineEdit()->addAction(SecureAction, QLineEdit::TrailingPosition);
    connect(SecureAction, &QAction::toggled, this, [this](bool on) {
        SecureAction->setIcon(ui::lockIcon(on));
        SecureAction->setText(on ? ui::captions::secureChecked() : ui::captions::secure());
    });

    Button1 = new QPushButton(ui::captions::connect(), Panel1);
    Button1->setObjectName("Button1");
    Button1->setGeometry(171, 9, 70, 46);
    Button2 = new QPushButton(ui::captions::quit(), Panel1);
    Button2->setObjectName("Button2");
    Button2->setGeometry(171, 66, 70, 46);
    // Enter anywhere in the dialog presses Button1, whichever control has the
    // focus; 結束 takes a click or the space bar.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Button1->setDefault(true);

    // Panel1: RadioButton1, RadioButton2, Panel2 (IPADDR, PORT, NAME), Button1, Button2.
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, IPADDR);
    setTabOrder(IPADDR, PORT);
    setTabOrder(PORT, Button3);
    setTabOrder(Button3, NAME);
    setTabOrder(NAME, Button1);
    setTabOrder(Button1, Button2);

    const auto onChecked = [this](bool checked) {
        if (checked)
            guard([this] { RadioButton1Click(); });
    };
    connect(RadioButton1, &QRadioButton::toggled, this, onChecked);
    connect(RadioButton2, &QRadioButton::toggled, this, onChecked);
    connect(Button1, &QPushButton::clicked, this, [this] { guard([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guard([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guard([this] { Button3Click(); }); });
    connect(IPADDR, &ui::AddressBox::picked, this, [this](const QString &, std::uint16_t port) {
        PORT->setText(QString::number(port));
        tickKnownSecure();
    });
    connect(PasswordButton, &QPushButton::clicked, this,
            [this] { guard([this] { PasswordButtonClick(); }); });
    connect(&m_finder, &discovery::RoomFinder::searchProgress, this, [this](int done, int total) {
        ProgressBar1->setMaximum(total);
        ProgressBar1->setValue(done);
    });
    connect(&m_finder, &discovery::RoomFinder::searchFinished, this, [this] { searchEnded(); });

    guard([&] { FormCreate(defaults); });
}

TForm2::~TForm2() = default;

void TForm2::guard(const std::function<void()> &body) { protocol::guarded(&m_boxes, body); }

void TForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_beside) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    RadioButton1->setFocus();
    tickKnownSecure();
    // The rooms on the LAN are listed for as long as the dialog is up.
    m_finder.start();
}

void TForm2::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Nothing is looked for while the chat runs; what was found is out of
    // date by the next time.
    m_finder.stop();
}

void TForm2::Button3Click()
{
    if (m_finder.searching()) {
        m_finder.stopSearch();
        return;
    }
    const std::optional<std::uint16_t> port = ui::portFromBox(PORT->text());
    if (!port) {
        refuse(text::fromWire(std::string(protocol::kPortInvalid)), PORT);
        return;
    }
    // Read once: the search and what it says it left out are of one moment.
    const std::vector<discovery::InterfaceFacts> all = m_interfaceSource();
    const std::vector<std::uint32_t> targets =
        discovery::probeTargets(discovery::usableInterfaces(all, m_interfaces));
    const std::vector<discovery::SkippedInterface> skipped =
        discovery::searchSkipped(all, m_interfaces);
    if (targets.empty()) {
        const bool offer = ui::choosingWouldHelp(skipped);
        if (m_boxes.inform(ui::nothingToSearchText(skipped),
                           offer ? ui::interfacesButtonText() : QString()))
            emit interfacesWanted();
        return;
    }
    m_finder.rooms().setSearchNote(ui::searchSkippedNote(skipped).toStdString());
    Button3->setText(ui::captions::stopSearch());
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    m_finder.startSearch(targets, *port);
}

void TForm2::PasswordButtonClick()
{
    ui::PasswordDialog ask(ui::roomPasswordPrompt(), this);
    if (ask.exec() == QDialog::Accepted) {
        const std::string password = ask.take();
        // Only the salted hash stays; an empty box means no password.
        m_roomPassword =
            password.empty() ? nullptr : std::make_shared<const server::RoomPassword>(password);
    }
    PasswordButton->setChecked(m_roomPassword != nullptr);
    PasswordButton->setText(m_roomPassword ? ui::captions::passwordSet()
                                           : ui::captions::password());
}

void TForm2::setSecure(bool secure) { SecureAction->setChecked(secure); }

void TForm2::tickKnownSecure()
{
    const std::string address = ui::addressFromBox(IPADDR->text());
    const std::optional<std::uint16_t> port = ui::portFromBox(PORT->text());
    if (!port)
        return;
    bool known = m_knownSecure && m_knownSecure(address, *port);
    for (const discovery::FoundRoom &room : m_finder.rooms().rooms())
        known = known || (room.tls && room.address == address && room.port == *port);
    if (known)
        SecureAction->setChecked(true);
}

void TForm2::showModeControls()
{
    const bool host = hostMode();
    if (host)
        m_finder.stopSearch();
    Button3->setVisible(!host);
    PasswordButton->setVisible(host);
    SecureAction->setVisible(!host);
}

void TForm2::searchEnded()
{
    Button3->setText(ui::captions::search());
    ProgressBar1->hide();
}

void TForm2::setRecent(const std::vector<std::pair<QString, std::uint16_t>> &servers)
{
    std::vector<std::pair<std::string, std::uint16_t>> recent;
    for (const auto &[address, port] : servers)
        recent.emplace_back(address.toStdString(), port);
    m_finder.rooms().setRecent(recent);
}

void TForm2::FormCreate(const ui::DialogDefaults &defaults)
{
    NAME->setText(defaults.nickname);
    IPADDR->setText(defaults.address);
    m_interfaces = defaults.interfaces;
    setRecent(defaults.recent);
    PORT->setText(QString::number(defaults.port));
    if (defaults.mode == ui::ConnectionChoice::Mode::Host)
        RadioButton2->setChecked(true);
}

void TForm2::RadioButton1Click()
{
    // Told first: in host mode the address box is filled, and an attempt
    // still pending is given up (another mode is another plan).
    emit modeChosen(hostMode() ? ui::ConnectionChoice::Mode::Host
                               : ui::ConnectionChoice::Mode::Client);
    Button1->setText(startCaption());
    showModeControls();
}

bool TForm2::hostMode() const { return RadioButton2->isChecked(); }

void TForm2::showHostAddress(const QString &address) { IPADDR->setText(address); }

QString TForm2::startCaption() const
{
    return RadioButton2->isChecked() ? ui::captions::listen() : ui::captions::connect();
}

void TForm2::setConnecting(bool connecting)
{
    m_connecting = connecting;
    Button1->setDefault(!connecting);
    Button1->setText(connecting ? ui::captions::cancel() : startCaption());
}

ui::ConnectionChoice TForm2::choice() const
{
    ui::ConnectionChoice result;
    result.port = ui::portFromBox(PORT->text()).value_or(0);
    result.mode = hostMode() ? ui::ConnectionChoice::Mode::Host : ui::ConnectionChoice::Mode::Client;
    result.nickname = text::toWire(NAME->text());
    result.address = ui::addressFromBox(IPADDR->text());
    if (hostMode())
        result.roomPassword = m_roomPassword;
    else
        result.secure = SecureAction->isChecked();
    return result;
}

void TForm2::refuse(const QString &reason, QWidget *box)
{
    // The dialog stays up for the user to change it.
    m_boxes.inform(reason);
    box->setFocus();
}

void TForm2::Button1Click()
{
    if (m_connecting) {
        emit attemptCancelled();
        return;
    }
    // A pinned room is ticked as it will be joined: with TLS.
    if (!hostMode())
        tickKnownSecure();
    const ui::ConnectionChoice chosen = choice();
    const text::Carriage carried = text::carriage(NAME->text());
    if (const QString refusal = ui::nicknameRefusal(NAME->text(), chosen.mode, carried);
        !refusal.isEmpty()) {
        refuse(refusal, NAME);
        return;
    }
    // Nothing is wrapped into range: 70000 is a typo, not port 4464.
    if (chosen.port == 0) {
        refuse(text::fromWire(std::string(protocol::kPortInvalid)), PORT);
        return;
    }
    // The join goes ahead under the look-alikes; the box says what they are.
    if (const QString notice = ui::characterNotice(protocol::kNicknameBestFit, carried.bestFits);
        !notice.isEmpty())
        m_boxes.inform(notice);
    emit choiceMade(chosen);
}

void TForm2::Button2Click() { emit quitChosen(); }

void TForm2::end()
{
    setConnecting(false);
    if (isVisible())
        done(QDialog::Accepted);
}

void TForm2::reject()
{
    if (m_beside)
        QDialog::reject();
}

void TForm2::showBeside(const QWidget &window)
{
    if (!m_beside) {
        m_beside = true;
        // A window of its own: framed and movable, and nothing else waits
        // for it.
        setModal(false);
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(kClientWidth, kClientHeight);
    }
    setResult(0);
    // Right of the chat window where the screen has room, else left of it,
    // else over its right edge.
    const QRect outer = window.frameGeometry();
    QRect available = outer;
    if (const QScreen *screen = window.screen())
        available = screen->availableGeometry();
    const int frameWidth = frameGeometry().width() - geometry().width();
    const int width = kClientWidth + frameWidth;
    int x = outer.right() + 1;
    if (x + width > available.right() + 1)
        x = outer.left() - width >= available.left() ? outer.left() - width
                                                     : available.right() + 1 - width;
    move(x, outer.top());
    show();
    raise();
    activateWindow();
}
