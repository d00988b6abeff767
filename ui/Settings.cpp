/*
 * Reads and writes the remembered values through one QSettings store, as plain text or lists of
 * text. A getter takes the value of its key, checks it, and leaves it out or falls back to a fixed
 * default when it is missing or not valid. A setter writes without checking and then syncs, which
 * puts the change in the file at once rather than when QSettings gets to it. rememberConnection
 * reads the server list back through recentServers before writing it, so entries that fail the
 * check there drop out of the file at the next client connection.
 */
#include "Settings.h"

#include "DialogInput.h"
#include "History.h"
#include "NicknameCheck.h"
#include "LanInterfaces.h"
#include "SingleLine.h"
#include "SocketError.h"
#include "Transcript.h"
#include "Unit2.h"
#include "WireText.h"

#include <QRegularExpression>


namespace ui {

namespace {

// The part before the slash becomes the section in the INI file. Changing a key leaves the value
// users already have under the old one unread.
constexpr char kModeKey[] = "connection/mode";
constexpr char kNicknameKey[] = "connection/nickname";
constexpr char kAddressKey[] = "connection/address";
constexpr char kPortKey[] = "connection/port";
constexpr char kTimestampsKey[] = "transcript/timestamps";
constexpr char kPointSizeKey[] = "transcript/fontSize";
constexpr char kHistoryKey[] = "host/history";
constexpr char kAutoSaveKey[] = "transcript/autoSave";
constexpr char kAskToSaveKey[] = "transcript/askToSave";
constexpr char kInterfacesKey[] = "discovery/interfaces";
constexpr char kExcludedKey[] = "discovery/exclude";
constexpr char kRecentKey[] = "connection/recent";
constexpr char kNotifyKey[] = "notify/mode";
constexpr char kHostPlainKey[] = "host/plain";

constexpr char kClientMode[] = "client";
constexpr char kHostMode[] = "host";

// The notification modes as the file spells them.
constexpr std::pair<NotifyMode, const char *> kNotifyModes[] = {
    {NotifyMode::EveryLine, "all"}, {NotifyMode::Mentions, "mentions"}, {NotifyMode::Off, "off"}};

// A stored value as the text it was written as; a list or nothing is no text.
std::optional<QString> text(const QSettings &store, const char *key)
{
    const QVariant value = store.value(QLatin1String(key));
    // An unquoted comma in a hand-edited INI value makes QSettings return a list, which toString()
    // would turn into an empty text that looks like a stored one.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return value.toString();
}

} // namespace

Settings::Settings()
    : m_store(kFormat, QSettings::UserScope, QLatin1String(kOrganization),
              QLatin1String(kApplication))
{
}

std::vector<std::pair<QString, std::uint16_t>> Settings::recentServers() const
{
    std::vector<std::pair<QString, std::uint16_t>> servers;
    for (const QString &entry : m_store.value(QLatin1String(kRecentKey)).toStringList()) {
        const qsizetype colon = entry.lastIndexOf(u':');
        const QString address = entry.left(colon);
        const std::optional<std::uint16_t> port = portFromBox(entry.mid(colon + 1));
        // What the dialog would not take is left out, as for every value here.
        if (colon <= 0 || !port || !net::parseIPv4(address.toStdString()))
            continue;
        // Only valid entries count towards the limit, so a bad one in the file does not cost a
        // good one its place.
        if (int(servers.size()) < kRecentServers)
            servers.emplace_back(address, *port);
    }
    return servers;
}

namespace {

std::vector<std::string> names(const QSettings &store, const char *key)
{
    // QSettings reads "a,b" as a list of two; one name is plain text.
    const QStringList names = store.value(QLatin1String(key)).toStringList();
    return discovery::interfaceNames(names.join(u',').toStdString());
}

void setNames(QSettings &store, const char *key, const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    // An empty choice removes the key instead of storing an empty list; names() then reads an
    // absent key as no names.
    if (list.isEmpty())
        store.remove(QLatin1String(key));
    else
        store.setValue(QLatin1String(key), list);
}

} // namespace

discovery::InterfaceChoice Settings::interfaceChoice() const
{
    return {names(m_store, kInterfacesKey), names(m_store, kExcludedKey)};
}

void Settings::setInterfaceChoice(const discovery::InterfaceChoice &choice)
{
    setNames(m_store, kInterfacesKey, choice.named);
    setNames(m_store, kExcludedKey, choice.excluded);
    m_store.sync();
}

bool Settings::acceptableNickname(const QString &nickname, ConnectionChoice::Mode mode)
{
    // What the dialog refuses at its first button, and what its box cannot
    // hold or would not take as typed.
    return nickname.size() <= TForm2::kNameBoxLength && nickname == singleLineText(nickname) &&
           nicknameRefusal(nickname, mode, text::carriage(nickname)).isEmpty();
}

Settings::Connection Settings::connection() const
{
    // The fields start empty and are filled independently: a bad port, for one, does not cost the
    // user the saved address.
    Connection saved;
    if (const auto mode = text(m_store, kModeKey)) {
        if (*mode == QLatin1String(kClientMode))
            saved.mode = ConnectionChoice::Mode::Client;
        else if (*mode == QLatin1String(kHostMode))
            saved.mode = ConnectionChoice::Mode::Host;
    }
    // A nickname is checked for the mode it comes with: one beginning with the
    // host's mark is a host's.
    const ConnectionChoice::Mode mode = saved.mode.value_or(ConnectionChoice::Mode::Client);
    // Without a valid stored mode the nickname is judged as a client's, the fallback just above.
    if (const auto nickname = text(m_store, kNicknameKey);
        nickname && acceptableNickname(*nickname, mode))
        saved.nickname = *nickname;
    if (const auto address = text(m_store, kAddressKey);
        address && net::parseIPv4(address->toStdString()))
        saved.address = *address;
    // A plain decimal number, as the port box shows it, from 1 to 65535.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    // The pattern limits the form only: "99999" matches it, and the range is left to portFromBox,
    // whose empty result leaves the port unset.
    if (const auto port = text(m_store, kPortKey); port && decimal.match(*port).hasMatch())
        saved.port = portFromBox(*port);
    return saved;
}

void Settings::rememberConnection(const ConnectionChoice &choice)
{
    const bool host = choice.mode == ConnectionChoice::Mode::Host;
    m_store.setValue(QLatin1String(kModeKey), QLatin1String(host ? kHostMode : kClientMode));
    m_store.setValue(QLatin1String(kNicknameKey), text::fromWire(choice.nickname));
    // The address the dialog shows in host mode is the machine's own; the
    // server's address of the last client connection is kept for the next.
    if (!host) {
        m_store.setValue(QLatin1String(kAddressKey), text::fromWire(choice.address));
        // Built in the same form as the entries below, address, colon and decimal port, because
        // duplicates are found by comparing the texts.
        const QString latest = text::fromWire(choice.address) + u':' + QString::number(choice.port);
        QStringList recent{latest};
        // The newest goes first and its older duplicate is skipped. With A to E stored, connecting
        // to C gives C, A, B, D, E, while a new F gives F, A, B, C, D.
        for (const auto &[address, port] : recentServers()) {
            const QString entry = address + u':' + QString::number(port);
            if (entry != latest && recent.size() < kRecentServers)
                recent << entry;
        }
        m_store.setValue(QLatin1String(kRecentKey), recent);
    }
    // Unlike the address, the port is kept in both modes, so hosting replaces the port of the last
    // client connection.
    m_store.setValue(QLatin1String(kPortKey), QString::number(choice.port));
    m_store.sync();
}

std::optional<bool> Settings::showTimestamps() const
{
    const auto value = text(m_store, kTimestampsKey);
    // An empty optional equals no text, so a missing key falls through both tests to nullopt, as
    // does any spelling but these two.
    if (value == QLatin1String("true"))
        return true;
    if (value == QLatin1String("false"))
        return false;
    return std::nullopt;
}

void Settings::setShowTimestamps(bool show)
{
    m_store.setValue(QLatin1String(kTimestampsKey), QLatin1String(show ? "true" : "false"));
    m_store.sync();
}

std::optional<qreal> Settings::transcriptPointSize() const
{
    const auto value = text(m_store, kPointSizeKey);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qreal points = value->toDouble(&ok);
    if (!ok || !(points >= Transcript::kMinPointSize && points <= Transcript::kMaxPointSize))
        return std::nullopt;
    return points;
}

bool Settings::autoSaveTranscript() const
{
    // Off unless the file says exactly "true"; a missing or misspelt value counts as off.
    return text(m_store, kAutoSaveKey) == QLatin1String("true");
}

void Settings::setAutoSaveTranscript(bool on)
{
    m_store.setValue(QLatin1String(kAutoSaveKey), QLatin1String(on ? "true" : "false"));
    m_store.sync();
}

// The opposite default: a missing or misspelt value still asks, and only "false" silences the
// question.
bool Settings::askToSave() const { return text(m_store, kAskToSaveKey) != QLatin1String("false"); }

void Settings::setAskToSave(bool ask)
{
    m_store.setValue(QLatin1String(kAskToSaveKey), QLatin1String(ask ? "true" : "false"));
    m_store.sync();
}

std::optional<int> Settings::historyLines() const
{
    const auto value = text(m_store, kHistoryKey);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const int lines = value->toInt(&ok);
    // Zero is a valid count and differs from nullopt, which means nothing usable is stored. A
    // number too large for int clears ok.
    if (!ok || lines < 0 || lines > server::History::kMaxLines)
        return std::nullopt;
    return lines;
}

void Settings::setHistoryLines(int lines)
{
    // The range is not checked here; a count outside 0 to kMaxLines would be stored, then left out
    // by historyLines().
    m_store.setValue(QLatin1String(kHistoryKey), QString::number(lines));
    m_store.sync();
}

void Settings::setTranscriptPointSize(qreal points)
{
    m_store.setValue(QLatin1String(kPointSizeKey), QString::number(points));
    m_store.sync();
}

std::optional<NotifyMode> Settings::notifyMode() const
{
    const auto value = text(m_store, kNotifyKey);
    // Reading and writing share kNotifyModes, so a mode added there is handled in both directions.
    for (const auto &[mode, name] : kNotifyModes)
        if (value == QLatin1String(name))
            return mode;
    return std::nullopt;
}

void Settings::setNotifyMode(NotifyMode mode)
{
    // A mode that is not in the table writes nothing, and the earlier setting stays.
    for (const auto &[known, name] : kNotifyModes)
        if (known == mode)
            m_store.setValue(QLatin1String(kNotifyKey), QLatin1String(name));
    m_store.sync();
}

bool Settings::hostAdmitsPlain() const
{
    // A missing key compares unequal to "false", which makes true the default.
    return text(m_store, kHostPlainKey) != QLatin1String("false");
}

void Settings::setHostAdmitsPlain(bool admitted)
{
    m_store.setValue(QLatin1String(kHostPlainKey), QLatin1String(admitted ? "true" : "false"));
    m_store.sync();
}

} // namespace ui
