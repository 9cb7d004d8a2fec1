#pragma once
// The one guard around every entry from the event loop, and the error box behind it.
//
// A handler that Qt calls (signal, posted event, socket notifier, timer) runs inside
// guarded(): an exception that leaves it is shown in the application's error box and the
// rest of the handler is skipped, and the application goes on. Nested calls let exceptions
// pass; only the outermost entry catches.
#include <functional>
#include <string>
#include <utility>

namespace platform {

using ErrorReporter = std::function<void(const std::string& message)>;

// Replaces the error box (tests capture messages instead of opening a modal box).
// Returns the previous reporter. Main thread only.
ErrorReporter setErrorReporter(ErrorReporter reporter);

// Shows a message through the current reporter (the default writes to standard error
// until the application installs its message box).
void reportError(const std::string& message);

// Runs f; a std::exception escaping it is reported by its what(), anything else as
// "Unknown error". Returns whether f completed.
bool guarded(const std::function<void()>& f);

// Wraps a callable so that every call of it runs guarded (for Qt connections).
template <class F>
auto guard(F f)
{
    return [f = std::move(f)](auto&&... args) {
        guarded([&] { f(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace platform
