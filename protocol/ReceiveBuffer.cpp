#include "ReceiveBuffer.h"

#include "LIB.h"

namespace protocol {

bool ReceiveBuffer::append(std::string_view bytes, std::vector<Fields> &messages)
{
    for (;;) {
        const std::size_t esc = bytes.find(kESC);
        // The bytes up to the next ESC, or all that is left when no ESC follows.
        const std::string_view part = bytes.substr(0, esc);
        if (m_pending.size() + part.size() > m_limit) {
            m_pending.clear();
            return false;
        }
        if (esc == std::string_view::npos) {
            m_pending.append(part);
            return true;
        }
        // The trimming of SplitString takes the blanks around the message; each
        // message is taken apart on its own, so a blank-only one is one empty
        // field wherever the reads were cut.
        if (m_pending.empty()) {
            messages.push_back(LIB::SplitString(part, kCR));
        } else {
            m_pending.append(part);
            messages.push_back(LIB::SplitString(m_pending, kCR));
            m_pending.clear();
        }
        bytes.remove_prefix(esc + 1);
    }
}

} // namespace protocol
