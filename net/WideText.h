#pragma once

// Windows only: the UTF-8 the code keeps names and paths in, and the UTF-16
// the system's calls take and give.

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace net {

inline std::wstring wideFromUtf8(std::string_view utf8)
{
    const int length = static_cast<int>(utf8.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), size);
    return text;
}

// `length` UTF-16 units of `text`, or all of it up to its NUL (-1); null: empty.
inline std::string utf8FromWide(const wchar_t *text, int length = -1)
{
    if (!text)
        return {};
    if (length < 0)
        length = static_cast<int>(std::wcslen(text));
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

} // namespace net
