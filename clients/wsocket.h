#pragma once
// TWSocket: an event-driven socket (TCP or UDP, IPv4 or IPv6) on non-blocking POSIX sockets,
// driven by socket notifiers on the owner's thread, so nothing ever blocks the window. Its
// name lookup runs on the asynchronous resolver. Results reach the owner as events carrying
// WinSock error numbers; misuse raises ESocketException.
#include "platform/errors.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

// After the Qt headers, which moc needs to have read before the standard ones this brings.
#include "netaddr/ip_address.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QSocketNotifier;
namespace netaddr { class AsyncResolver; }

namespace clients {

class ESocketException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

enum TSocketState { wsInvalidState, wsOpened, wsBound, wsConnecting, wsConnected, wsClosed };

// Settings the owner configures on the socket and that this implementation keeps only as
// values: there is a single (main) thread and no blocking wait, so they change nothing.
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

// The count-down control a blocking wait would show; nothing waits, so it stays idle.
struct TWait {
    std::string Caption = "60";
    int Interval = 1000;
    int ModalResult = 0;
    bool Visible = false;
};

// Each event gets the raising component first and a WinSock error number (0 for success).
using TDnsLookupDone = std::function<void(QObject* Sender, std::uint16_t Error)>;
using TSessionConnected = std::function<void(QObject* Sender, std::uint16_t Error)>;
using TDataAvailable = std::function<void(QObject* Sender, std::uint16_t Error)>;
using TSessionClosed = std::function<void(QObject* Sender, std::uint16_t Error)>;

class TWSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeout = 20000; // ms before a silent peer gives 10060

    explicit TWSocket(QObject* Owner = nullptr);
    ~TWSocket() override; // closes and forgets everything without raising events

    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // Name lookup. A dotted-decimal text or an IPv6 literal completes inside the call; a name
    // completes later through OnDnsLookupDone, and so does a text that can only be meant as
    // IPv6 but is none (with the resolver's number for it). DnsResult is the address's text,
    // "2001:db8::1" for IPv6. An empty name raises "DNS lookup: invalid host name.".
    void DnsLookup(const std::string& HostName);
    // Cancels a pending lookup, which then completes with 10004; otherwise does nothing.
    void CancelDnsLookup();
    const std::string& DnsResult() const { return FDnsResult; }
    // Where a name has addresses of both families, the lookup gives its IPv6 one.
    bool PreferIPv6 = false;

    // Texts of the peer's address, port and protocol. The setters convert and check them and
    // refuse a change (not the same text again) while the socket is not closed. An empty
    // text counts as not set.
    const std::string& Addr() const { return FAddr; }
    void SetAddr(const std::string& Value);
    const std::string& Port() const { return FPort; }
    void SetPort(const std::string& Value); // a number or a service name
    const std::string& Proto() const { return FProto; }
    void SetProto(const std::string& Value); // "tcp" or "udp"

    void Connect();
    int SendStr(std::string_view Str);
    int Send(const void* Data, int Len);
    // Bytes copied, 0 once the peer has closed, -1 when nothing can be read (LastError).
    int Receive(void* Buffer, int BufferSize);
    int ReceiveFrom(void* Buffer, int BufferSize, sockaddr_storage& From, int& FromLen);
    int RcvdCount() const;
    virtual void Close(); // graceful; OnSessionClosed follows once per connection
    void Abort();
    TSocketState State() const { return FState; }
    int LastError() const { return FLastError; }

    // A connect attempt that gets no answer within this many ms ends with 10060.
    int ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int Milliseconds);

    // Runs once the owner has applied its stored settings.
    virtual void Loaded() {}

    bool MultiThreaded = false;
    int FlushTimeout = 60;
    TSocketSendFlags SendFlags = wsSendNormal;
    TSocketLingerOnOff LingerOnOff = wsLingerNoSet; // applied when a connection opens
    int LingerTimeout = 0;
    TWait* WaitCtrl = nullptr;

    TDnsLookupDone OnDnsLookupDone;
    TSessionConnected OnSessionConnected;
    TDataAvailable OnDataAvailable;
    TSessionClosed OnSessionClosed;

protected:
    // Default protocol "tcp", address and port no longer set (their texts stay), the peer
    // record cleared. Runs at construction and at the end of every close.
    virtual void ResetSettings();
    // Runs for each arrival of data; raises OnDataAvailable and answers whether the data was
    // taken. Data nobody takes is read and dropped, so it cannot stall the connection.
    virtual bool HandleDataAvailable(std::uint16_t Error);

    // Where connects and the sends of a datagram socket go.
    struct TPeer {
        netaddr::IpAddress Address;
        std::uint16_t Port = 0; // host byte order
    };
    TPeer& PeerRecord() { return FPeer; }
    // Dotted-decimal or an IPv6 literal directly, anything else by a blocking lookup (the
    // family as PreferIPv6 says); failure raises.
    netaddr::IpAddress ConvertAddr(const std::string& Text) const;

private:
    void OpenNotifiers();
    void DropNotifiers();
    void OnReadable();
    void OnWritable();
    void ConnectFailed(std::uint16_t Error);
    void DispatchData();
    void DiscardPending();
    void TryFlush();
    void InternalClose(std::uint16_t Error, bool Abortive, bool RaiseEvent);
    void DnsLookupFinished(std::uint64_t Handle, int Error, const netaddr::IpAddress& Address);

    std::string FAddr, FPort, FProto = "tcp", FDnsResult;
    bool FAddrAssigned = false, FPortAssigned = false;
    int FType;
    TPeer FPeer;
    int FHSocket = -1;
    TSocketState FState = wsClosed;
    int FLastError = 0;
    // A send that met the peer's reset takes the socket's pending error with it: the read side,
    // which then sees only the end of the stream, reports the reset from here.
    bool FResetBySend = false;
    int FConnectTimeout = DefaultConnectTimeout;
    std::uint64_t FSerial = 0; // counts connections, so a handler's Close is noticed
    std::string FSendBuffer;
    QPointer<QSocketNotifier> FReadNotifier, FWriteNotifier;
    QTimer FConnectTimer;
    QPointer<netaddr::AsyncResolver> FResolver;
    std::uint64_t FDnsHandle = 0;
};

} // namespace clients
