#pragma once
// The local host's name and IPv4 addresses as the start-up lines report them.
#include <optional>
#include <string>
#include <vector>

namespace quillomat {

// gethostname into a 64-byte buffer; nothing when the call fails or the name does not fit.
std::optional<std::string> localHostName();

// Every IPv4 address the resolver lists for name, dotted, in its order, each once; empty
// when the resolver has no answer. Blocks for as long as the resolver takes.
std::vector<std::string> localHostAddresses(const std::string& name);

} // namespace quillomat
