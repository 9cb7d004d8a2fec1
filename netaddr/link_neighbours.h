#pragma once
// Who is on the directly attached links: the kernel's neighbour table (IPv4 ARP and IPv6
// neighbour discovery entries with a link-layer address), read over rtnetlink without sending
// anything on the network, and the vendor an Ethernet address's first three bytes name in the
// IEEE registry as Debian's ieee-data package ships it (oui.txt).
#include "netaddr/ip_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace netaddr {

using MacAddress = std::array<std::uint8_t, 6>;

struct Neighbour {
    IpAddress address;
    MacAddress mac{};
};

// "02:00:5e:10:00:01": lower-case hex, colons between.
std::string MacText(const MacAddress& mac);

// The neighbour entries of a dump's reply (a run of netlink messages, RTM_NEWNEIGH among
// them): those of IPv4 and IPv6 with a destination and a 6-byte link-layer address, in a
// state that holds one (not incomplete, not failed). Anything cut short or malformed ends
// the reading there: what came before it stands.
std::vector<Neighbour> ParseNeighbourMessages(std::span<const std::byte> bytes);

// The kernel's neighbour table of this network namespace, by address. Empty when it can't be
// read (no netlink socket); never blocks on the network. Each call opens and closes its own
// socket.
std::map<IpAddress, MacAddress> ReadNeighbours();

// The vendors of oui.txt's "XX-XX-XX   (hex)   Name" lines, by the first three bytes.
std::unordered_map<std::uint32_t, std::string> ParseOuiText(std::string_view text);

// The registry read once, on a thread of its own, at the first question; until it is read, and
// where the file is missing, every vendor is empty. Safe to ask from one thread.
class OuiRegistry {
public:
    static constexpr const char* DebianPath = "/usr/share/ieee-data/oui.txt";
    explicit OuiRegistry(std::string path = DebianPath);
    ~OuiRegistry();
    OuiRegistry(const OuiRegistry&) = delete;
    OuiRegistry& operator=(const OuiRegistry&) = delete;

    // The vendor of mac, or empty (not read yet, not listed, a locally administered or group
    // address). Starts the reading at the first call; never waits for it.
    std::string vendor(const MacAddress& mac);
    // The reading has finished (found or not).
    bool ready();

private:
    std::string path_;
    std::future<std::shared_ptr<const std::unordered_map<std::uint32_t, std::string>>> loading_;
    std::shared_ptr<const std::unordered_map<std::uint32_t, std::string>> vendors_;
};

} // namespace netaddr
