#pragma once

// The rooms this program trusts, pinned on first use as ssh pins host keys:
// each room's address and port with the fingerprint of the certificate it
// showed the first time it was joined with TLS (net/Tls.h's grouped form).
//
// Kept beside the settings, in <config folder>/LanChat/known-rooms, one room a
// line, an address and port, a blank, the fingerprint:
//
//   192.168.1.20:7878 3F2A 9C01 ... 77E4
//
// Mode 0600, rewritten whole through a temporary file renamed over it
// (net::writePrivateFile), so that a crash never leaves half a file and
// another user never reads it. The file is read afresh at every look-up: a
// second window of the program may have written it meanwhile. A line that is
// not an IPv4 address, a port and a fingerprint is left out (and dropped at
// the next write).

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// Thread: the main thread.
class PinStore {
public:
    struct Entry {
        std::string address;
        std::uint16_t port = 0;
        std::string fingerprint;
        bool operator==(const Entry &) const = default;
    };

    // The file beside the settings.
    PinStore();
    explicit PinStore(QString path) : m_path(std::move(path)) {}

    static QString defaultPath();
    const QString &path() const { return m_path; }

    // The pinned fingerprint of the room at `address`:`port`, if any.
    std::optional<std::string> pin(const std::string &address, std::uint16_t port) const;
    // Pins `fingerprint` for the room (replacing what it had); throws
    // net::TlsError with the file's name and the reason when it cannot be
    // written.
    void remember(const std::string &address, std::uint16_t port, const std::string &fingerprint);
    // Forgets the room's pin; the same errors.
    void forget(const std::string &address, std::uint16_t port);
    // Every pin, in the file's order.
    std::vector<Entry> entries() const;

private:
    void write(const std::vector<Entry> &entries);

    QString m_path;
};

} // namespace ui
