/*
 * Keeps one fingerprint for each room address and port in a text file. No pins are held in memory:
 * pin() searches what entries() has just read, while remember() and forget() read all entries,
 * change the list and write it back whole. Fingerprints are put into the grouped form both when
 * read and when remembered.
 */
#include "PinStore.h"

#include "RoomRecord.h"
#include "Settings.h"
#include "SocketError.h"
#include "TlsIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace ui {

namespace {
constexpr char kFileName[] = "known-rooms";

// "192.168.1.20:7878 3F2A ..." as an entry, or nothing.
std::optional<PinStore::Entry> entryOf(const std::string &line)
{
    const std::size_t blank = line.find(' ');
    const std::size_t colon = line.rfind(':', blank);
    if (blank == std::string::npos || colon == std::string::npos)
        return std::nullopt;
    PinStore::Entry entry;
    entry.address = line.substr(0, colon);
    const std::string port = line.substr(colon + 1, blank - colon - 1);
    // One to five digits only, so std::stoul below can neither throw nor overflow; 99999 still
    // gets through and is refused by the range test.
    if (!net::parseIPv4(entry.address) || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535)
        return std::nullopt;
    entry.port = static_cast<std::uint16_t>(number);
    entry.fingerprint = discovery::groupedFingerprint(line.substr(blank + 1));
    if (entry.fingerprint.empty())
        return std::nullopt;
    return entry;
}
} // namespace

PinStore::PinStore() : m_path(defaultPath()) {}

QString PinStore::defaultPath()
{
    // Opened only to learn which folder the settings file is in.
    const QSettings settings(Settings::kFormat, QSettings::UserScope,
                             QLatin1String(Settings::kOrganization),
                             QLatin1String(Settings::kApplication));
    return QFileInfo(settings.fileName()).absolutePath() + u'/' + QLatin1String(kFileName);
}

std::vector<PinStore::Entry> PinStore::entries() const
{
    std::vector<Entry> entries;
    QFile file(m_path);
    // A file that cannot be opened, such as one not yet made, counts as having no pins.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const std::string line = file.readLine().trimmed().toStdString();
        if (const std::optional<Entry> entry = entryOf(line))
            entries.push_back(*entry);
    }
    return entries;
}

std::optional<std::string> PinStore::pin(const std::string &address, std::uint16_t port) const
{
    for (const Entry &entry : entries())
        if (entry.address == address && entry.port == port)
            return entry.fingerprint;
    return std::nullopt;
}

void PinStore::remember(const std::string &address, std::uint16_t port,
                        const std::string &fingerprint)
{
    std::vector<Entry> all = entries();
    // Every entry of the room goes, duplicates too, and the new one is added at the end, so pin(),
    // which takes the first match, finds it.
    std::erase_if(all, [&](const Entry &e) { return e.address == address && e.port == port; });
    all.push_back({address, port, discovery::groupedFingerprint(fingerprint)});
    write(all);
}

void PinStore::forget(const std::string &address, std::uint16_t port)
{
    std::vector<Entry> all = entries();
    const std::size_t before = all.size();
    std::erase_if(all, [&](const Entry &e) { return e.address == address && e.port == port; });
    // Forgetting an unknown room writes nothing, so it neither creates the file nor fails on it.
    if (all.size() != before)
        write(all);
}

void PinStore::write(const std::vector<Entry> &entries)
{
    std::string bytes;
    for (const Entry &entry : entries)
        bytes += entry.address + ':' + std::to_string(entry.port) + ' ' + entry.fingerprint + '\n';
    net::writePrivateFile(QFile::encodeName(m_path).toStdString(), bytes);
}

} // namespace ui
