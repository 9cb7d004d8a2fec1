#include "app/web_engine_setup.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Switches that stop the engine's background traffic. Pages are only ever loaded on request.
constexpr std::string_view quietSwitches[] = {
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--metrics-recording-only",
    "--no-pings",
    "--dns-prefetch-disable",
    "--safebrowsing-disable-auto-update",
};

// Features that would fetch something without the user asking for it.
constexpr std::string_view quietFeatures[] = {
    "NetworkPrediction",
    "OptimizationHints",
    "MediaRouter",
    "Translate",
    "AutofillServerCommunication",
    "CertificateTransparencyComponentUpdater",
    "NetworkTimeServiceQuerying",
    "InterestFeedContentSuggestions",
};

constexpr std::string_view disableFeatures = "--disable-features=";

std::vector<std::string> splitBlanks(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

bool hasSwitch(const std::vector<std::string>& words, std::string_view name)
{
    for (const auto& w : words)
        if (w == name || (w.size() > name.size() && w.starts_with(name) && w[name.size()] == '='))
            return true;
    return false;
}

} // namespace

std::string webEngineFlags(std::string_view userFlags)
{
    const auto user = splitBlanks(userFlags);

    std::string features;
    for (auto f : quietFeatures) {
        if (!features.empty())
            features += ',';
        features += f;
    }

    std::string out;
    auto add = [&out](std::string_view word) {
        if (!out.empty())
            out += ' ';
        out += word;
    };
    for (auto s : quietSwitches)
        if (!hasSwitch(user, s))
            add(s);
    for (const auto& w : user) {
        if (w.starts_with(disableFeatures)) {
            // Keep the user's features in the one merged switch written at the end.
            auto extra = std::string_view(w).substr(disableFeatures.size());
            if (!extra.empty())
                features += ',' + std::string(extra);
        } else {
            add(w);
        }
    }
    add(std::string(disableFeatures) + features);
    return out;
}

void prepareWebEngine()
{
    // Chromium refuses to run its sandbox as root; an ordinary user keeps it.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    const char* user = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string flags = webEngineFlags(user ? user : "");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}
