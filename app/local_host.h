#pragma once
// The local host's name and IPv4 addresses as the start-up lines report them.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomat {

// gethostname into a 64-byte buffer; nothing when the call fails or the name does not fit.
std::optional<std::string> localHostName();

// One IPv4 address of an interface, as getifaddrs reports it.
struct InterfaceAddress {
    std::string address; // dotted
    bool up = false;
    bool loopback = false;
};

// The addresses worth listing, in the order given, each once: those of interfaces that are
// up, loopback ones only when no other interface has one.
std::vector<std::string> machineAddresses(std::span<const InterfaceAddress> interfaces);

// The IPv4 addresses of this machine's interfaces (getifaddrs), as machineAddresses picks
// them; when no interface is up, the resolver's addresses of name instead.
std::vector<std::string> localHostAddresses(const std::string& name);

// Every IPv4 address the resolver lists for name, dotted, in its order, each once; empty
// when the resolver has no answer. Blocks for as long as the resolver takes.
std::vector<std::string> resolvedAddresses(const std::string& name);

} // namespace quillomat
