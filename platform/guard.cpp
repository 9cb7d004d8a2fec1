#include "guard.h"

#include <cstdio>
#include <exception>

namespace platform {

namespace {
ErrorReporter& currentReporter()
{
    // The error box is the one process-wide sink the guard writes to.
    static ErrorReporter reporter = [](const std::string& message) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
    };
    return reporter;
}
} // namespace

ErrorReporter setErrorReporter(ErrorReporter reporter)
{
    auto previous = std::move(currentReporter());
    currentReporter() = std::move(reporter);
    return previous;
}

void reportError(const std::string& message)
{
    if (currentReporter())
        currentReporter()(message);
}

bool guarded(const std::function<void()>& f)
{
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("Unknown error");
    }
    return false;
}

} // namespace platform
