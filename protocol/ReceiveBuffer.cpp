#include "ReceiveBuffer.h"

#include "LIB.h"

namespace protocol {

bool ReceiveBuffer::append(std::string_view bytes, std::vector<Fields> &messages)
{
    std::size_t esc = bytes.find(kESC);
    while (esc != std::string_view::npos) {
        const std::string_view rest = bytes.substr(0, esc);
        if (m_pending.size() + rest.size() > m_limit) {
            m_pending.clear();
            return false;
        }
        // The trimming of SplitString takes the ESC and the blanks around the
        // message; each message is taken apart on its own, so a blank-only one
        // is one empty field wherever the reads were cut.
        if (m_pending.empty()) {
            messages.push_back(LIB::SplitString(rest, kCR));
        } else {
            m_pending.append(rest);
            messages.push_back(LIB::SplitString(m_pending, kCR));
            m_pending.clear();
        }
        bytes.remove_prefix(esc + 1);
        esc = bytes.find(kESC);
    }
    if (m_pending.size() + bytes.size() > m_limit) {
        m_pending.clear();
        return false;
    }
    m_pending.append(bytes);
    return true;
}

} // namespace protocol
