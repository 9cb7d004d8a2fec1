// quillomat-cli: one command of the program on standard output (see cli_front.h).
#include "cli/cli_front.h"

#include <QCoreApplication>

#include <csignal>
#include <string>
#include <vector>

#include <signal.h>

int main(int argc, char** argv)
{
    // Ctrl+C is read as an event (the stop), so it is blocked for every thread, the resolver's
    // workers included; a closed pipe is an error of the write, not a signal.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillomat-cli"));
    const std::vector<std::string> args(argv, argv + argc);
    return cli::run(args, stdout, stderr);
}
