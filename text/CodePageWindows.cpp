// The Big5 edge's converter on Windows: the system's own code page 950, so
// that a Windows LanChat sends exactly what every other Windows program sends.
//
// Where the system's converter differs from ICU's table on Linux:
// - Invisible (default-ignorable) characters the code page lacks, such as
//   U+200B ZERO WIDTH SPACE or U+FE0F, go as "?" like any other character it
//   lacks, where ICU leaves them out: here they are refused (unsendable).
// - The table is the system's, with the system's best fits and its
//   user-defined area; WireText.cpp names whatever it makes of a character
//   the same way on both systems.
// - An undefined pair decodes to the system's default character unless asked
//   to fail; it is asked, and the pair becomes U+FFFD as on Linux.

#include "CodePage.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace text::codepage {

namespace {
constexpr UINT kCodePage = 950;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + " code page 950: Windows error " +
                             std::to_string(GetLastError()));
}

// One well-formed character of `run` from `at`: a byte below 0x80, else a pair.
std::size_t characterLength(std::string_view run, std::size_t at)
{
    return static_cast<unsigned char>(run[at]) < 0x80 ? 1 : 2;
}
} // namespace

namespace {
// The system's bytes for `text`, a run without surrogate pairs; nothing when
// `unmapped` is Stop and a character has no mapping.
std::optional<std::string> encodedRun(QStringView text, Mapping mapping, Unmapped unmapped)
{
    if (text.isEmpty())
        return std::string();
    // Without WC_NO_BEST_FIT_CHARS the system writes a look-alike where it
    // has one ("é" as "e"), as every Windows program's text does.
    const DWORD flags = mapping == Mapping::Exact ? WC_NO_BEST_FIT_CHARS : 0;
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const auto length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(kCodePage, flags, wide, length, nullptr, 0, nullptr,
                                           nullptr);
    if (needed <= 0)
        fail("cannot encode for");
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    // The system's default character for the code page is "?"; whether it was
    // written for a character the code page lacks is what stops a Stop.
    BOOL usedDefault = FALSE;
    const int written = WideCharToMultiByte(kCodePage, flags, wide, length, bytes.data(), needed,
                                            nullptr, &usedDefault);
    if (written <= 0)
        fail("cannot encode for");
    if (unmapped == Unmapped::Stop && usedDefault)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}
} // namespace

std::optional<std::string> encoded(QStringView text, Mapping mapping, Unmapped unmapped)
{
    // No character above the BMP is in the code page. Some converters (Wine's)
    // write a "?" for each half of its surrogate pair: here it is one "?" for
    // the one character, on every version of the system.
    std::string bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isHighSurrogate() || i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
            continue;
        const std::optional<std::string> run =
            encodedRun(text.sliced(runStart, i - runStart), mapping, unmapped);
        if (!run || unmapped == Unmapped::Stop)
            return std::nullopt;
        bytes += *run;
        bytes += '?';
        ++i;
        runStart = i + 1;
    }
    const std::optional<std::string> rest = encodedRun(text.sliced(runStart), mapping, unmapped);
    if (!rest)
        return std::nullopt;
    return bytes + *rest;
}

void decode(std::string_view run, char16_t *&out)
{
    if (run.empty())
        return;
    // Most runs hold defined characters only: one call for the whole run.
    const auto room = static_cast<int>(run.size());
    const int whole = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, run.data(),
                                          static_cast<int>(run.size()),
                                          reinterpret_cast<wchar_t *>(out), room);
    if (whole > 0) {
        out += whole;
        return;
    }
    if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION)
        fail("cannot decode from");
    // A pair the code page leaves undefined: character by character, with
    // U+FFFD for each such pair.
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t length = characterLength(run, at);
        const int one = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, run.data() + at,
                                            static_cast<int>(length),
                                            reinterpret_cast<wchar_t *>(out),
                                            static_cast<int>(length));
        if (one > 0) {
            out += one;
        } else {
            if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION)
                fail("cannot decode from");
            *out++ = u'\uFFFD';
        }
        at += length;
    }
}

} // namespace text::codepage
