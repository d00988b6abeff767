#pragma once

// What the fuzz targets share: a check that names the broken property, prints
// the bytes involved and aborts (libFuzzer then saves the input as a crash).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!out.empty())
            out += ' ';
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

inline void require(bool holds, const char *property, std::string_view bytes = {})
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\nbytes: %s\n", property, hex(bytes).c_str());
    std::abort();
}

inline std::string_view bytesOf(const unsigned char *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

} // namespace fuzz
