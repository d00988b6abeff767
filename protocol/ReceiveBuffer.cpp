#include "ReceiveBuffer.h"

namespace protocol {

bool ReceiveBuffer::append(std::string_view bytes, std::vector<Fields> &messages)
{
    const std::size_t lastEsc = bytes.rfind(kESC);
    if (lastEsc == std::string_view::npos) {
        if (m_pending.size() + bytes.size() > m_limit) {
            m_pending.clear();
            return false;
        }
        m_pending.append(bytes);
        return true;
    }

    std::vector<Fields> run;
    if (m_pending.empty()) {
        run = splitMessages(bytes.substr(0, lastEsc + 1));
    } else {
        m_pending.append(bytes.substr(0, lastEsc + 1));
        run = splitMessages(m_pending);
    }
    m_pending.assign(bytes.substr(lastEsc + 1));
    for (Fields &message : run)
        messages.push_back(std::move(message));

    if (m_pending.size() > m_limit) {
        m_pending.clear();
        return false;
    }
    return true;
}

} // namespace protocol
