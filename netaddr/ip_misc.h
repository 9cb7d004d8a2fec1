#pragma once
// Blocking IPv4 address helpers and the process-wide network start-up flag.
//
// An address is a 32-bit integer holding the four bytes in network byte order (the first
// byte in memory is the first number of the dotted text); -1 (all bits set) means "no
// address" and is also 255.255.255.255. Safe on any thread; no state but WinsockReady.
#include <cstdint>
#include <string>
#include <string_view>

namespace netaddr {

// Dotted-decimal text of address: "192.168.1.2"; -1 gives "255.255.255.255".
std::string IPToStr(std::int32_t address);

// Address of name (dotted text in any form inet_addr takes, or a host name looked up with
// the system resolver; the first IPv4 address). -1 when there is none. Blocks.
std::int32_t LookupHostAddr(std::string_view name);

// Official host name of address by reverse lookup, or IPToStr(address) when it has none.
// Blocks.
std::string LookupHostName(std::int32_t address);

// Start-up and clean-up of the process's network use. Linux needs neither, so they only
// keep the flag; they run by themselves when the program starts and ends.
void WinsockStartup();
void WinsockCleanup();
bool WinsockReady();

} // namespace netaddr
