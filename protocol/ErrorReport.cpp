/*
 * Keeps a failing callback from stopping its caller: guarded catches what the body throws,
 * currentExceptionText turns it into text, and reportSafely delivers that to the report or to
 * standard error.
 */
#include "ErrorReport.h"

#include <cstdio>
#include <exception>

namespace protocol {

std::string currentExceptionText()
{
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight this would end
        // the process.
        throw;
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

void guarded(ErrorReport *report, const std::function<void()> &body)
{
    std::string text;
    try {
        body();
        return;
    } catch (...) {
        text = currentExceptionText();
    }
    // Runs after the catch block has ended, so text must hold its own copy.
    reportSafely(report, text);
}

void reportSafely(ErrorReport *report, const std::string &text) noexcept
{
    if (report) {
        try {
            report->report(text);
            return;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n(the error report failed: %s)\n", text.c_str(), error.what());
            return;
        } catch (...) {
            std::fprintf(stderr, "%s\n(the error report failed)\n", text.c_str());
            return;
        }
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace protocol
