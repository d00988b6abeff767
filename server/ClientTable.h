#pragma once

// Every join the server has handled on a connection that is still there, in join
// order. A second join on the same connection adds a record beside the first.
// When a connection goes, its records go with it: the online list only ever
// showed open connections, so nothing on the wire changes, and the table (and
// every list built from it) stays as small as the room. A record's SocketHandle
// is a connection identity that is never reused, so a new connection can never
// bring a departed participant back.

#include <cstdint>
#include <list>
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
// Thread: owned by the ChatServer, on its Room's thread.
class JoinTable {
public:
    void add(TClientTable record);
    // Drops every record of the connection `handle`.
    void remove(std::uint64_t handle);

    std::size_t size() const { return m_records.size(); }

    // The latest join on a connection, or null when it has not joined.
    const TClientTable *latestJoin(std::uint64_t handle) const;
    // The connections with a record of `nickname`, byte for byte.
    std::vector<std::uint64_t> holders(const std::string &nickname) const;

    // UserName + "  來自:" + FromAddr for each record whose connection is open, in
    // join order; a connection that joined twice is listed twice.
    std::vector<std::string> onlineItems(const std::unordered_set<std::uint64_t> &open) const;

private:
    // A list, so that removing one connection's records leaves the others where
    // they are.
    std::list<TClientTable> m_records;
    std::unordered_map<std::uint64_t, std::vector<std::list<TClientTable>::iterator>> m_byHandle;
    // How many records of each connection hold each nickname.
    std::unordered_map<std::string, std::unordered_map<std::uint64_t, int>> m_byName;
};

} // namespace server
