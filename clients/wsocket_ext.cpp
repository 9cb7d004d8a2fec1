#include "wsocket_ext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace clients {

TWSocketExt::TWSocketExt(QObject* Owner)
    : TWSocket(Owner)
{
    PreserveSettings = false;
}

std::uint16_t TWSocketExt::PortNumber() const
{
    const std::string& text = Port();
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    unsigned long value = 0;
    for (char c : text)
        value = (value * 10 + static_cast<unsigned long>(c - '0')) & 0xFFFFFFFFul;
    return static_cast<std::uint16_t>(value);
}

void TWSocketExt::SetPortNumber(std::uint16_t Value)
{
    SetPort(std::to_string(Value));
}

void TWSocketExt::ResetSettings()
{
    if (!PreserveSettings) {
        TWSocket::ResetSettings();
        return;
    }
    const std::string proto = Proto(), addr = Addr(), port = Port();
    TWSocket::ResetSettings();
    SetProto(proto);
    SetAddr(addr);
    SetPort(port);
}

void TWSocketExt::ReceiveBuffer(std::uint8_t* Buf, int Count, const std::string& FromAddr, std::uint16_t FromPort)
{
    if (OnReceiveBuffer)
        OnReceiveBuffer(this, Buf, Count, FromAddr, FromPort);
}

bool TWSocketExt::HandleDataAvailable(std::uint16_t Error)
{
    TWSocket::HandleDataAvailable(Error);

    // Whatever the owner's data handler left is read here, in one buffer.
    std::string fromAddr;
    std::uint16_t fromPort = 0;
    std::vector<std::uint8_t> buf;
    const int count = RcvdCount();
    if (count > 0) {
        buf.assign(static_cast<std::size_t>(count), 0);
        sockaddr_storage from{};
        int fromLen = sizeof from;
        ReceiveFrom(buf.data(), count, from, fromLen);
        if (from.ss_family == AF_INET6) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, &from, sizeof in6);
            fromAddr = netaddr::IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&in6), sizeof in6)->text();
            fromPort = ntohs(in6.sin6_port);
        } else {
            // IPv4, or no sender reported at all: then 0.0.0.0, port 0.
            sockaddr_in in{};
            std::memcpy(&in, &from, sizeof in);
            const auto* b = reinterpret_cast<const unsigned char*>(&in.sin_addr.s_addr);
            char text[16];
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
            fromAddr = text;
            fromPort = ntohs(in.sin_port);
        }
    }
    ReceiveBuffer(count > 0 ? buf.data() : nullptr, count > 0 ? count : 0, fromAddr, fromPort);
    return true;
}

int TWSocketExt::SendTo(const void* Data, int Len, const std::string& DestAddr, std::uint16_t DestPort)
{
    TPeer& peer = PeerRecord();
    if (!DestAddr.empty()) {
        peer.Address = ConvertAddr(DestAddr);
        peer.Port = DestPort;
    } else {
        peer.Address = ConvertAddr(Addr());
        peer.Port = PortNumber();
    }
    return Send(Data, Len);
}

} // namespace clients
