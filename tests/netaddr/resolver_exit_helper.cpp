// Started by test_resolver_slow where every lookup of a name waits for a name server that
// never answers: fills a resolver's threads and queue, then leaves main (destroying the
// resolver) or calls exit() with the resolver alive, while the threads are still blocked.
// The process must end at once, and cleanly, either way.
#include "netaddr/async_resolver.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool viaExit = argc > 2 && std::strcmp(argv[2], "exit") == 0;
    const std::string name = argc > 1 ? argv[1] : "";
    auto resolver = std::make_unique<netaddr::AsyncResolver>();
    for (int i = 0; i < 3 * netaddr::AsyncResolver::MaxThreads; ++i)
        resolver->start(name, [](auto, const netaddr::LookupResult&) { std::_Exit(3); }); // never to be called
    // Long enough for every thread to be inside getaddrinfo, far shorter than its time-out.
    QTimer::singleShot(300, &app, [&] {
        if (viaExit)
            std::exit(0);
        app.quit();
    });
    const int rc = app.exec();
    resolver.reset();
    return rc;
}
