// The reference on Linux: ICU's converter with fallbacks on, opened here on its
// own, and Qt's windows-950 decoder, which the edge used before it called ICU
// directly.

#include "CodePageReference.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <optional>
#include <stdexcept>

namespace code_page_reference {

namespace {
// Opened on first use and kept for later calls; a failed open throws, and the next call tries
// again. Fallbacks are on so that best-fit mappings count.
UConverter *converter()
{
    static UConverter *const open = [] {
        UErrorCode status = U_ZERO_ERROR;
        UConverter *opened = ucnv_open("windows-950-2000", &status);
        if (U_FAILURE(status))
            throw std::runtime_error(u_errorName(status));
        ucnv_setFallback(opened, true);
        return opened;
    }();
    return open;
}

// `action` decides what happens at a character without a mapping. It is set on each call because
// the shared converter keeps the one from the call before.
std::optional<std::string> convert(const QString &text, UConverterFromUCallback action)
{
    UConverter *const cnv = converter();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    ucnv_setFromUCallBack(cnv, action, nullptr, nullptr, nullptr, &status);
    char out[64];
    // The result has to fit the 64 bytes: 32 two-byte characters fill them exactly, and one more
    // makes the call fail.
    const int32_t length = ucnv_fromUChars(cnv, out, sizeof out, QStringView(text).utf16(),
                                           static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return std::string(out, static_cast<std::size_t>(length));
}
} // namespace

const bool kIcuTable = true;

std::string bytes(const QString &text) { return *convert(text, UCNV_FROM_U_CALLBACK_SUBSTITUTE); }

// The stop callback turns the first character without a mapping into an error, which comes back as
// no value.
bool maps(const QString &text) { return convert(text, UCNV_FROM_U_CALLBACK_STOP).has_value(); }

QString decodeRun(std::string_view run)
{
    QStringDecoder decoder("windows-950", QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(run.data(), static_cast<qsizetype>(run.size())));
}

} // namespace code_page_reference
