#include "wstime_client.h"

#include "answer_parsing.h"

#include <algorithm>
#include <span>

namespace clients {

TWSTimeClient::TWSTimeClient(QObject* Owner)
    : TWSocketExt(Owner)
{
    OnTime = nullptr;
    OnDayTime = nullptr;
    PreserveSettings = true;
    ConvertToLocal = false;
}

void TWSTimeClient::Loaded()
{
    TWSocketExt::Loaded();
    PreserveSettings = true;
}

void TWSTimeClient::RequestTime()
{
    if (Proto() == "tcp") {
        if (State() == wsClosed) {
            SetPortNumber(13);
            Connect();
        }
        return;
    }
    if (Proto() == "udp") {
        if (State() == wsClosed) {
            SetPortNumber(13);
            Connect();
        }
        // The daytime service answers any datagram; an empty one asks for the time.
        SendStr("");
    }
}

void TWSTimeClient::ReceiveBuffer(std::uint8_t* Buf, int Count, const std::string& FromAddr, std::uint16_t FromPort)
{
    TWSocketExt::ReceiveBuffer(Buf, Count, FromAddr, FromPort);

    const std::uint16_t port = PortNumber();
    if (port == 37 && OnTime && Count >= 4) {
        const auto seconds = TimeProtocolSeconds(std::span<const std::uint8_t>(Buf, 4));
        std::reverse(Buf, Buf + 4); // the buffer holds the number in the machine's order now
        double dateTime = TimeProtocolToDateTime(*seconds);
        if (ConvertToLocal)
            dateTime = UtcDateTimeToLocal(dateTime);
        OnTime(this, dateTime);
        return;
    }
    if (port == 13 && OnDayTime && Count > 0) {
        const std::string text = TextUpToZero(std::span<const std::uint8_t>(Buf, static_cast<std::size_t>(Count)));
        OnDayTime(this, text);
    }
}

} // namespace clients
