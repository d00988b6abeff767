// The receive buffer, differentially: however a stream is cut into reads, the
// same messages come out as from one read of the whole stream, and the stream
// is refused at the same point.
//
// Input: byte 0 picks the pending limit (below 0x80: that many bytes, else the
// server's default), byte 1 seeds the random read sizes, byte 2 caps them,
// byte 3 places one cut; the rest is the stream.

#include "FuzzCheck.h"
#include "ReceiveBuffer.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using fuzz::require;
using protocol::Fields;
using protocol::ReceiveBuffer;

struct Outcome {
    std::vector<Fields> messages;
    bool accepted = true;
    std::size_t pending = 0;

    bool operator==(const Outcome &) const = default;
};

// Feeds the reads in order, as a connection does: it stops at the first refusal.
Outcome feed(std::size_t limit, std::string_view stream, const std::vector<std::size_t> &sizes)
{
    ReceiveBuffer buffer(limit);
    Outcome outcome;
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        const std::string_view read = stream.substr(at, size);
        at += read.size();
        if (!buffer.append(read, outcome.messages)) {
            outcome.accepted = false;
            break;
        }
    }
    outcome.pending = buffer.pending();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::size_t limit = data[0] < 0x80 ? data[0] : ReceiveBuffer::kDefaultLimit;
    std::minstd_rand random(data[1] + 1u);
    std::uniform_int_distribution<std::size_t> readSize(1, data[2] + 1u);
    const std::string_view stream = fuzz::bytesOf(data + 4, size - 4);
    const std::size_t cut = stream.empty() ? 0 : data[3] % (stream.size() + 1);

    const Outcome whole = feed(limit, stream, {stream.size()});
    require(whole.accepted || whole.pending == 0, "a refused stream leaves nothing pending",
            stream);

    std::vector<std::size_t> randomSizes;
    for (std::size_t left = stream.size(); left > 0; left -= randomSizes.back())
        randomSizes.push_back(std::min(readSize(random), left));

    const std::vector<std::vector<std::size_t>> cuts = {
        {cut, stream.size() - cut},
        std::vector<std::size_t>(stream.size(), 1),
        randomSizes,
        {0, stream.size(), 0},
    };
    for (const std::vector<std::size_t> &sizes : cuts)
        require(feed(limit, stream, sizes) == whole, "any reads give what one read gives", stream);
    return 0;
}
