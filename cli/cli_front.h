#pragma once
// The command line's front end: parses the arguments, runs one command on the event loop and
// writes its lines (or JSON) to a stream. main() is a thin wrapper, so that tests can run it
// in-process too.
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Exit statuses: the command got what it was started for; the target did not answer or
// resolve; bad usage or no ICMP rights.
enum : int { ExitOk = 0, ExitNoAnswer = 1, ExitUsage = 2 };

// Runs the command that args name (args[0] is the program's name) on the application's one
// event loop, which it enters with QCoreApplication::exec() and leaves when the command has
// ended; returns the exit status. out gets the lines, err the usage messages.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The text of --help.
std::string usage();

} // namespace cli
