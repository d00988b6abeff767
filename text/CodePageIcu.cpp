// The Big5 edge's converter on Linux: ICU's table of Windows' code page 950.

#include "CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>

namespace text::codepage {

namespace {
// Windows' code page 950 as ICU carries it: 19,840 characters both ways, and
// with fallbacks on, the best fits one way.
constexpr char kCodePage[] = "windows-950-2000";

struct CloseConverter {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// Opening the converter costs far more than converting a line, so each thread
// keeps one. Every call converts whole texts and resets it first, so no state
// is carried from one call to the next.
UConverter &converter()
{
    thread_local const std::unique_ptr<UConverter, CloseConverter> open = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, CloseConverter> opened(ucnv_open(kCodePage, &status));
        if (U_FAILURE(status) || !opened)
            throw std::runtime_error(std::string("cannot open the code page ") + kCodePage + ": " +
                                     u_errorName(status));
        return opened;
    }();
    return *open;
}
} // namespace

std::optional<std::string> encoded(QStringView text, Mapping mapping, Unmapped unmapped)
{
    UConverter *const cnv = &converter();
    ucnv_resetFromUnicode(cnv);
    ucnv_setFallback(cnv, mapping == Mapping::BestFit);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv,
                          unmapped == Unmapped::Stop ? UCNV_FROM_U_CALLBACK_STOP
                                                     : UCNV_FROM_U_CALLBACK_SUBSTITUTE,
                          nullptr, nullptr, nullptr, &status);
    const auto length = static_cast<int32_t>(text.size());
    std::string bytes(
        static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(cnv))),
        '\0');
    const int32_t written = ucnv_fromUChars(cnv, bytes.data(), static_cast<int32_t>(bytes.size()),
                                            text.utf16(), length, &status);
    if (unmapped == Unmapped::Stop &&
        (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND ||
         status == U_TRUNCATED_CHAR_FOUND))
        return std::nullopt;
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cannot encode for ") + kCodePage + ": " +
                                 u_errorName(status));
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

void decode(std::string_view run, char16_t *&out)
{
    if (run.empty())
        return;
    UConverter *const cnv = &converter();
    ucnv_resetToUnicode(cnv);
    const char *source = run.data();
    UErrorCode status = U_ZERO_ERROR;
    // ICU writes U+FFFD for an undefined pair by itself.
    ucnv_toUnicode(cnv, &out, out + run.size(), &source, run.data() + run.size(), nullptr, true,
                   &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("cannot decode from ") + kCodePage + ": " +
                                 u_errorName(status));
}

} // namespace text::codepage
