#pragma once
// The local host's name and addresses as the start-up lines report them: IPv4 first, then IPv6.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomat {

// gethostname into a 64-byte buffer; nothing when the call fails or the name does not fit.
std::optional<std::string> localHostName();

// One address of an interface, as getifaddrs reports it.
struct InterfaceAddress {
    std::string address; // dotted, or an IPv6 text (a link-local one with its zone)
    bool up = false;
    bool loopback = false;
    bool v6 = false;
};

// The addresses worth listing, each once: the IPv4 ones in the order given, then the IPv6
// ones in the order given; of each family those of interfaces that are up, loopback ones
// only when no other interface has one of that family.
std::vector<std::string> machineAddresses(std::span<const InterfaceAddress> interfaces);

// The addresses of this machine's interfaces (getifaddrs), as machineAddresses picks them;
// when no interface is up, the resolver's addresses of name instead.
std::vector<std::string> localHostAddresses(const std::string& name);

// Every address the resolver lists for name, each once: the IPv4 ones dotted in its order,
// then the IPv6 ones in its order; empty when the resolver has no answer. Blocks for as long
// as the resolver takes.
std::vector<std::string> resolvedAddresses(const std::string& name);

} // namespace quillomat
