#pragma once
// TWSocketExt: a TWSocket that keeps its protocol, address and port across closes when
// asked to, reads every arrival of data itself and hands it over as one buffer with the
// sender's address, and offers the port as a number and sends to a given destination.
#include "wsocket.h"

#include <cstdint>
#include <functional>
#include <string>

namespace clients {

// Buf exists only while the event runs (receivers may change its bytes); it is absent,
// with Count 0, when nothing was pending.
using TReceiveBufferEvent = std::function<void(QObject* Sender, std::uint8_t* Buf, int Count,
                                               const std::string& FromAddr, std::uint16_t FromPort)>;

class TWSocketExt : public TWSocket {
    Q_OBJECT
public:
    explicit TWSocketExt(QObject* Owner = nullptr);

    // The number the Port text spells; 0 when it is not wholly a number.
    std::uint16_t PortNumber() const;
    void SetPortNumber(std::uint16_t Value);

    TReceiveBufferEvent OnReceiveBuffer;
    bool PreserveSettings = false;

    virtual void ReceiveBuffer(std::uint8_t* Buf, int Count, const std::string& FromAddr, std::uint16_t FromPort);
    // An empty DestAddr sends to Addr and PortNumber. The destination is kept for later sends.
    virtual int SendTo(const void* Data, int Len, const std::string& DestAddr, std::uint16_t DestPort);

protected:
    void ResetSettings() override;
    bool HandleDataAvailable(std::uint16_t Error) override;
};

} // namespace clients
