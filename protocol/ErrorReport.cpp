#include "ErrorReport.h"

#include <cstdio>
#include <exception>

namespace protocol {

void guarded(ErrorReport *report, const std::function<void()> &body)
{
    std::string text;
    try {
        body();
        return;
    } catch (const std::exception &error) {
        text = error.what();
    } catch (...) {
        text = "Unknown error";
    }
    try {
        if (report) {
            report->report(text);
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace protocol
