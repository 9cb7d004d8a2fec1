#pragma once
// Start-up settings of the browser engine. They are read once, when the engine starts, so
// they must be in the environment before the QApplication exists.
#include <string>
#include <string_view>

// Turns Chromium's sandbox off when running as root (it refuses to start otherwise, and only
// then), and adds the flags that keep the engine from talking to anyone on its own: no
// update checks, no metrics, no prefetching, no crash uploads. Flags the user already put in
// QTWEBENGINE_CHROMIUM_FLAGS are kept. Call before constructing the QApplication.
void prepareWebEngine();

// The Chromium command line for the given user flags: ours plus theirs; the lists of
// --disable-features are merged, since Chromium honours only the last such switch.
std::string webEngineFlags(std::string_view userFlags);
