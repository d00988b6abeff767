/*
 * Strict conversions between text and numbers for IPv4 addresses and ports. The parsers accept the
 * whole text or return nullopt, and addresses are held in host byte order with the first octet
 * highest, which formatIPv4() relies on to undo parseIPv4().
 */
#include "Ipv4.h"

namespace net {

std::optional<quint32> parseIPv4(std::string_view text)
{
    quint32 address = 0;
    int parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Up to four digits are read, so that a fourth is seen and refused below while `value`
        // stays under 10000.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        ++parts;
        if (parts < 4) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size())
        return std::nullopt;
    return address;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    // Five digits at most: anything longer is out of range, and cannot overflow.
    if (text.empty() || text.size() > 5 || text.front() == '0')
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Five digits still allow up to 99999.
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string formatIPv4(quint32 address)
{
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) +
           '.' + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

} // namespace net
