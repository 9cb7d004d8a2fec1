#pragma once
// TWSTimeClient: asks a server for the time. Port 13 (daytime) answers with a line of
// text, port 37 (time) with 32-bit seconds since 1900. RequestTime always asks the daytime
// service; the time service is read when a caller connects to port 37 itself.
#include "wsocket_ext.h"

#include <functional>
#include <string>

namespace clients {

// DateTime counts days since 1899-12-30 00:00:00, the fraction being the time of day.
using TTimeEvent = std::function<void(QObject* Sender, double DateTime)>;
using TDayTimeEvent = std::function<void(QObject* Sender, const std::string& DateTime)>;

class TWSTimeClient : public TWSocketExt {
    Q_OBJECT
public:
    explicit TWSTimeClient(QObject* Owner = nullptr);

    TTimeEvent OnTime;
    TDayTimeEvent OnDayTime;
    bool ConvertToLocal = false;

    // Connects to the daytime service of Addr ("tcp" and closed), or over "udp" sends the
    // datagram that asks for the time (connecting first when closed).
    void RequestTime();

    // Protocol, address and port always survive a close, whatever the stored settings say.
    void Loaded() override;

protected:
    void ReceiveBuffer(std::uint8_t* Buf, int Count, const std::string& FromAddr, std::uint16_t FromPort) override;
};

} // namespace clients
