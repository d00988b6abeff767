#pragma once

// Framing of a byte stream into messages, one buffer per connection.
//
// TCP delivers arbitrary pieces: a message may arrive cut in two, several may
// arrive together. The buffer keeps the bytes after the last ESC and puts them in
// front of the next read. Every ESC ends one message, and each message is taken
// apart on its own, as a read holding only that message would be by
// splitMessages(): so however the stream is cut into reads, the same messages
// come out, a blank-only one included (one empty field). A message may be no
// longer than the limit, however it arrives.

#include "Protocol.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

class ReceiveBuffer {
public:
    // A peer's message is one nickname and one typed line from single-line boxes
    // capped at a few thousand characters: far below 64 KiB. Anything longer
    // without an ESC is not a chat peer, and a larger figure only lets one
    // connection hold more of the server's memory.
    static constexpr std::size_t kDefaultLimit = 64 * 1024;

    explicit ReceiveBuffer(std::size_t limit = kDefaultLimit) : m_limit(limit) {}

    // Appends `bytes` and moves every complete message into `messages` (appended,
    // in order). Returns false when the bytes since the last ESC pass the limit
    // (a message longer than the limit, complete in this read or not): they and
    // the rest of the read are dropped and the connection should be closed;
    // the messages before them are still delivered.
    bool append(std::string_view bytes, std::vector<Fields> &messages);

    std::size_t pending() const { return m_pending.size(); }
    std::size_t limit() const { return m_limit; }
    void clear() { m_pending.clear(); }

private:
    std::size_t m_limit;
    std::string m_pending;
};

} // namespace protocol
