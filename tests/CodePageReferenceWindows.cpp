// The reference on Windows: the system's converter for code page 950, called
// here on its own, as any Windows program calls it.

#include "CodePageReference.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace code_page_reference {

namespace {
// Carries both results of one conversion, so that bytes() and maps() can each take their half from
// the same call.
struct Encoded {
    std::string bytes;
    bool usedDefault = false;
};

// Text goes in as UTF-16, which is what wchar_t holds on Windows. The 64 bytes of output are
// enough for 32 units at two bytes each; a result that does not fit makes the call return 0 and
// ends in the throw.
Encoded encode(const QString &text)
{
    Encoded result;
    // WideCharToMultiByte treats a length of 0 as an error, so empty text would throw without this
    // return. It also makes maps() true for empty text.
    if (text.isEmpty())
        return result;
    char out[64];
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(950, 0, reinterpret_cast<const wchar_t *>(text.utf16()),
                                           static_cast<int>(text.size()), out, sizeof out, nullptr,
                                           &usedDefault);
    if (length <= 0)
        throw std::runtime_error("WideCharToMultiByte: " + std::to_string(GetLastError()));
    result.bytes.assign(out, static_cast<std::size_t>(length));
    result.usedDefault = usedDefault;
    return result;
}
} // namespace

const bool kIcuTable = false;

std::string bytes(const QString &text) { return encode(text).bytes; }

bool maps(const QString &text) { return !encode(text).usedDefault; }

QString decodeRun(std::string_view run)
{
    QString text;
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t length = static_cast<unsigned char>(run[at]) < 0x80 ? 1 : 2;
        wchar_t out[4];
        // The flag makes an invalid sequence return 0 instead of being converted silently, and
        // that sequence then becomes one U+FFFD.
        const int written = MultiByteToWideChar(950, MB_ERR_INVALID_CHARS, run.data() + at,
                                                static_cast<int>(length), out, 4);
        if (written > 0)
            text += QString::fromWCharArray(out, written);
        else
            text += QChar(QChar::ReplacementCharacter);
        at += length;
    }
    return text;
}

} // namespace code_page_reference
