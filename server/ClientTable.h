#pragma once

// Every join the server has handled, in join order. The table only grows: a
// leave, a lost connection or a second join on the same connection changes no
// record. A participant is online while the connection named by its record's
// SocketHandle is open; the handle is a connection identity that is never reused,
// so a new connection can never bring a departed participant back.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace server {

// One join record: who joined, from which address, on which connection.
struct TClientTable {
    std::string UserName;
    std::string FromAddr;
    std::uint64_t SocketHandle = 0;
};

// The rows, with the latest join of each connection found by hash.
class JoinTable {
public:
    void add(TClientTable record);

    const std::vector<TClientTable> &records() const { return m_records; }
    std::size_t size() const { return m_records.size(); }

    // The latest join on a connection, or null when it has not joined.
    const TClientTable *latestJoin(std::uint64_t handle) const;

    // UserName + "  來自:" + FromAddr for each record whose connection is open, in
    // join order; a connection that joined twice is listed twice.
    std::vector<std::string> onlineItems(const std::unordered_set<std::uint64_t> &open) const;

private:
    std::vector<TClientTable> m_records;
    std::unordered_map<std::uint64_t, std::size_t> m_latest;
};

} // namespace server
