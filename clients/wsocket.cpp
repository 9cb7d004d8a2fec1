#include "wsocket.h"

#include "netaddr/async_resolver.h"
#include "platform/guard.h"
#include "winsock_errors.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace clients {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The services database first; these three are known even where it lacks them.
int ServicePort(const std::string& name, const std::string& proto)
{
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(name.c_str(), proto.c_str(), &entry, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    const std::string n = Lower(name);
    if (n == "finger") return 79;
    if (n == "daytime") return 13;
    if (n == "time") return 37;
    return -1;
}

} // namespace

TWSocket::TWSocket(QObject* Owner)
    : QObject(Owner)
{
    FConnectTimer.setSingleShot(true);
    connect(&FConnectTimer, &QTimer::timeout, this, [this] {
        platform::guarded([this] {
            if (FState == wsConnecting)
                ConnectFailed(WSAETIMEDOUT);
        });
    });
    TWSocket::ResetSettings();
}

TWSocket::~TWSocket()
{
    if (FResolver && FDnsHandle)
        FResolver->cancel(FDnsHandle);
    FDnsHandle = 0;
    InternalClose(0, false, false);
}

void TWSocket::ResetSettings()
{
    FProto = "tcp";
    FType = SOCK_STREAM;
    FAddrAssigned = false;
    FPortAssigned = false;
    FPeer = TPeer{};
}

void TWSocket::SetConnectTimeout(int Milliseconds)
{
    FConnectTimeout = std::max(1, Milliseconds);
}

netaddr::IpAddress TWSocket::ConvertAddr(const std::string& Text) const
{
    if (const auto literal = netaddr::ParseAddress(Text))
        return *literal;
    if (!Text.empty()) {
        const netaddr::LookupResult found = netaddr::lookup(Text);
        if (found.error == 0)
            if (const auto address = netaddr::PreferredAddress(found, PreferIPv6))
                return *address;
    }
    throw ESocketException("Cannot convert address '" + Text + "'");
}

void TWSocket::SetAddr(const std::string& Value)
{
    if (FState != wsClosed) {
        if (Value == FAddr)
            return; // setting the same text again is no change
        throw ESocketException("Cannot change Addr while the socket is not closed");
    }
    if (Value.empty()) {
        FAddr.clear();
        FAddrAssigned = false;
        return;
    }
    FPeer.Address = ConvertAddr(Value);
    FAddr = Value;
    FAddrAssigned = true;
}

void TWSocket::SetPort(const std::string& Value)
{
    if (FState != wsClosed) {
        if (Value == FPort)
            return; // setting the same text again is no change
        throw ESocketException("Cannot change Port while the socket is not closed");
    }
    if (Value.empty()) {
        FPort.clear();
        FPortAssigned = false;
        return;
    }
    int port = -1;
    if (AllDigits(Value)) {
        if (Value.size() <= 5)
            port = std::stoi(Value);
        if (port > 65535)
            port = -1;
    } else {
        port = ServicePort(Value, FType == SOCK_DGRAM ? "udp" : "tcp");
    }
    if (port < 0)
        throw ESocketException("Cannot convert port '" + Value + "'");
    FPeer.Port = static_cast<std::uint16_t>(port);
    FPort = Value;
    FPortAssigned = true;
}

void TWSocket::SetProto(const std::string& Value)
{
    if (FState != wsClosed) {
        if (Value == FProto)
            return; // setting the same text again is no change
        throw ESocketException("Cannot change Proto while the socket is not closed");
    }
    const std::string p = Lower(Value);
    if (p == "tcp")
        FType = SOCK_STREAM;
    else if (p == "udp")
        FType = SOCK_DGRAM;
    else
        throw ESocketException("Cannot convert protocol '" + Value + "'");
    FProto = Value;
}

void TWSocket::DnsLookup(const std::string& HostName)
{
    if (HostName.empty())
        throw ESocketException("DNS lookup: invalid host name.");
    // A new lookup replaces one still pending; the old one reports nothing.
    if (FResolver && FDnsHandle)
        FResolver->cancel(FDnsHandle);
    FDnsHandle = 0;

    // An address (the whole text, either family) needs no lookup.
    if (const auto literal = netaddr::ParseAddress(HostName)) {
        FDnsResult = literal->text();
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }
    if (!FResolver)
        FResolver = new netaddr::AsyncResolver(this);
    // A malformed IPv6 text fails from the resolver too, so its failure comes later, as
    // that of a name does.
    const auto handle = FResolver->start(HostName, [this](netaddr::AsyncResolver::Handle h, const netaddr::LookupResult& r) {
        const auto address = netaddr::PreferredAddress(r, PreferIPv6);
        const int error = r.error != 0 ? r.error : address ? 0 : int(netaddr::WSANO_DATA);
        DnsLookupFinished(h, error, address.value_or(netaddr::IpAddress{}));
    });
    if (handle == 0)
        throw ESocketException("DNS lookup: the lookup could not be started.");
    FDnsHandle = handle;
}

void TWSocket::DnsLookupFinished(std::uint64_t Handle, int Error, const netaddr::IpAddress& Address)
{
    if (Handle != FDnsHandle)
        return;
    FDnsHandle = 0;
    platform::guarded([&] {
        if (Error == 0)
            FDnsResult = Address.text();
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, static_cast<std::uint16_t>(Error));
    });
}

void TWSocket::CancelDnsLookup()
{
    if (!FDnsHandle)
        return;
    if (FResolver)
        FResolver->cancel(FDnsHandle);
    FDnsHandle = 0;
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, WSAEINTR);
}

void TWSocket::OpenNotifiers()
{
    FReadNotifier = new QSocketNotifier(FHSocket, QSocketNotifier::Read, this);
    FWriteNotifier = new QSocketNotifier(FHSocket, QSocketNotifier::Write, this);
    FReadNotifier->setEnabled(false);
    FWriteNotifier->setEnabled(false);
    connect(FReadNotifier.data(), &QSocketNotifier::activated, this, [this] { platform::guarded([this] { OnReadable(); }); });
    connect(FWriteNotifier.data(), &QSocketNotifier::activated, this, [this] { platform::guarded([this] { OnWritable(); }); });
}

void TWSocket::DropNotifiers()
{
    // They may be the very notifiers whose signal is running: delete them later.
    for (auto* n : {FReadNotifier.data(), FWriteNotifier.data()}) {
        if (n) {
            n->setEnabled(false);
            n->disconnect(this);
            n->deleteLater();
        }
    }
    FReadNotifier.clear();
    FWriteNotifier.clear();
}

void TWSocket::Connect()
{
    if (FState != wsClosed)
        throw ESocketException("Connect: the socket is already in use");
    if (!FPortAssigned)
        throw ESocketException("Connect: No Port Specified");
    if (!FAddrAssigned)
        throw ESocketException("Connect: No IP Address Specified");

    const int family = FPeer.Address.isV6() ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, FType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FLastError = WinsockErrorFromErrno(errno);
        throw ESocketException("Connect: cannot create a socket (error " + std::to_string(FLastError) + ")");
    }
    FHSocket = fd;
    ++FSerial;
    FSendBuffer.clear();
    OpenNotifiers();

    if (FType == SOCK_DGRAM) {
        // A datagram socket gets a local port and counts as connected at once; its sends go
        // to the peer record, and answers are read from whoever sends them.
        sockaddr_storage local{}; // any address of the peer's family, any port
        local.ss_family = sa_family_t(family);
        const socklen_t localLength = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            FLastError = WinsockErrorFromErrno(errno);
            InternalClose(0, false, false);
            throw ESocketException("Connect: cannot bind a local port (error " + std::to_string(FLastError) + ")");
        }
        FState = wsConnected;
        FReadNotifier->setEnabled(true);
        const auto serial = FSerial;
        QMetaObject::invokeMethod(this, [this, serial] {
            platform::guarded([&] {
                if (serial == FSerial && FState == wsConnected && OnSessionConnected)
                    OnSessionConnected(this, 0);
            });
        }, Qt::QueuedConnection);
        return;
    }

    if (LingerOnOff != wsLingerNoSet) {
        linger l{LingerOnOff == wsLingerOn ? 1 : 0, LingerTimeout};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    FState = wsConnecting;
    sockaddr_storage peer{};
    const socklen_t peerLength = FPeer.Address.toSockaddr(peer, FPeer.Port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), peerLength) == 0 || errno == EINPROGRESS) {
        // Even an immediate success is reported from the event loop, never inside Connect.
        FWriteNotifier->setEnabled(true);
        FConnectTimer.start(FConnectTimeout);
        return;
    }
    const std::uint16_t error = WinsockErrorFromErrno(errno);
    const auto serial = FSerial;
    QMetaObject::invokeMethod(this, [this, serial, error] {
        platform::guarded([&] {
            if (serial == FSerial && FState == wsConnecting)
                ConnectFailed(error);
        });
    }, Qt::QueuedConnection);
}

void TWSocket::ConnectFailed(std::uint16_t Error)
{
    FConnectTimer.stop();
    FLastError = Error;
    const auto serial = FSerial;
    if (OnSessionConnected)
        OnSessionConnected(this, Error);
    // Unless the handler has closed it already, a failed connection closes itself.
    if (serial == FSerial && FHSocket >= 0)
        InternalClose(0, false, true);
}

void TWSocket::OnWritable()
{
    if (FHSocket < 0)
        return;
    if (FState == wsConnecting) {
        FConnectTimer.stop();
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        // A reset here means the peer accepted and dropped the connection before we looked:
        // the connect worked, and the connection ended with the reset.
        if (err != 0 && err != ECONNRESET) {
            FWriteNotifier->setEnabled(false);
            ConnectFailed(WinsockErrorFromErrno(err));
            return;
        }
        FState = wsConnected;
        FWriteNotifier->setEnabled(false);
        FReadNotifier->setEnabled(true);
        const auto serial = FSerial;
        if (OnSessionConnected)
            OnSessionConnected(this, 0);
        if (serial != FSerial)
            return;
        if (err == ECONNRESET) {
            InternalClose(WSAECONNRESET, false, true);
            return;
        }
    }
    TryFlush();
}

void TWSocket::TryFlush()
{
    if (FHSocket < 0 || FState != wsConnected)
        return;
    while (!FSendBuffer.empty()) {
        const ssize_t n = ::send(FHSocket, FSendBuffer.data(), FSendBuffer.size(), MSG_NOSIGNAL);
        if (n > 0) {
            FSendBuffer.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // The peer is gone; the read side reports the close.
        FResetBySend = FResetBySend || errno == ECONNRESET;
        FLastError = WinsockErrorFromErrno(errno);
        FSendBuffer.clear();
    }
    if (FWriteNotifier)
        FWriteNotifier->setEnabled(!FSendBuffer.empty());
}

int TWSocket::SendStr(std::string_view Str)
{
    return Send(Str.data(), static_cast<int>(Str.size()));
}

int TWSocket::Send(const void* Data, int Len)
{
    if (FHSocket < 0 || FState != wsConnected) {
        FLastError = WSAENOTCONN;
        return -1;
    }
    if (Len < 0 || (Len > 0 && !Data)) {
        FLastError = WSAEFAULT;
        return -1;
    }
    if (FType == SOCK_DGRAM) {
        // One call, one datagram, an empty one included.
        sockaddr_storage peer{};
        const socklen_t peerLength = FPeer.Address.toSockaddr(peer, FPeer.Port);
        const ssize_t n = ::sendto(FHSocket, Data, static_cast<std::size_t>(Len), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&peer), peerLength);
        if (n < 0) {
            FLastError = WinsockErrorFromErrno(errno);
            return -1;
        }
        return static_cast<int>(n);
    }
    FSendBuffer.append(static_cast<const char*>(Data), static_cast<std::size_t>(Len));
    TryFlush();
    return Len;
}

int TWSocket::Receive(void* Buffer, int BufferSize)
{
    if (FHSocket < 0) {
        FLastError = WSAENOTSOCK;
        return -1;
    }
    if (BufferSize < 0 || (BufferSize > 0 && !Buffer)) {
        FLastError = WSAEFAULT;
        return -1;
    }
    // Reading re-arms the data notification, as the owner has now looked at the data.
    if (FReadNotifier && FState == wsConnected)
        FReadNotifier->setEnabled(true);
    const ssize_t n = ::recv(FHSocket, Buffer, static_cast<std::size_t>(BufferSize), 0);
    if (n < 0) {
        FLastError = WinsockErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int>(n);
}

int TWSocket::ReceiveFrom(void* Buffer, int BufferSize, sockaddr_storage& From, int& FromLen)
{
    if (FHSocket < 0) {
        FLastError = WSAENOTSOCK;
        return -1;
    }
    if (BufferSize < 0 || (BufferSize > 0 && !Buffer)) {
        FLastError = WSAEFAULT;
        return -1;
    }
    if (FReadNotifier && FState == wsConnected)
        FReadNotifier->setEnabled(true);
    socklen_t len = static_cast<socklen_t>(std::clamp(FromLen, 0, int(sizeof From)));
    From = sockaddr_storage{};
    const ssize_t n = ::recvfrom(FHSocket, Buffer, static_cast<std::size_t>(BufferSize), 0,
                                 reinterpret_cast<sockaddr*>(&From), &len);
    if (n < 0) {
        FLastError = WinsockErrorFromErrno(errno);
        return -1;
    }
    if (FType == SOCK_STREAM) {
        // A stream names no sender per read; report the connection's peer.
        len = sizeof From;
        ::getpeername(FHSocket, reinterpret_cast<sockaddr*>(&From), &len);
    }
    FromLen = static_cast<int>(len);
    return static_cast<int>(n);
}

int TWSocket::RcvdCount() const
{
    if (FHSocket < 0)
        return 0;
    int count = 0;
    if (::ioctl(FHSocket, FIONREAD, &count) != 0)
        return 0;
    return count;
}

bool TWSocket::HandleDataAvailable(std::uint16_t Error)
{
    if (!OnDataAvailable)
        return false;
    OnDataAvailable(this, Error);
    return true;
}

void TWSocket::DiscardPending()
{
    char sink[4096];
    for (int i = 0; i < 1024 && FHSocket >= 0; ++i) {
        const ssize_t n = ::recv(FHSocket, sink, sizeof sink, 0);
        if (n <= 0 || FType == SOCK_DGRAM)
            break;
    }
}

void TWSocket::DispatchData()
{
    // The notification stays off until the owner reads (Receive re-arms it), so data the
    // owner leaves waiting cannot spin the event loop.
    FReadNotifier->setEnabled(false);
    const auto serial = FSerial;
    const bool taken = HandleDataAvailable(0);
    if (serial != FSerial || FHSocket < 0)
        return;
    if (!taken) {
        DiscardPending();
        FReadNotifier->setEnabled(true);
    }
}

void TWSocket::OnReadable()
{
    if (FHSocket < 0 || FState != wsConnected)
        return;
    const auto serial = FSerial;
    if (FType == SOCK_STREAM) {
        if (RcvdCount() > 0) {
            DispatchData();
            return;
        }
        // Readable without bytes: the peer has closed or reset the connection.
        char c;
        const ssize_t n = ::recv(FHSocket, &c, 1, MSG_PEEK);
        if (n == 0)
            InternalClose(FResetBySend ? std::uint16_t(WSAECONNRESET) : std::uint16_t(0), false, true);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            InternalClose(WinsockErrorFromErrno(errno), false, true);
        else if (n > 0)
            DispatchData();
        return;
    }
    // Datagrams: one pass per datagram, bounded so that a flood cannot hold the loop.
    for (int pass = 0; pass < 64 && serial == FSerial && FHSocket >= 0; ++pass) {
        pollfd p{FHSocket, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
        if (RcvdCount() == 0) {
            // An empty datagram carries nothing to hand over.
            char c;
            ::recv(FHSocket, &c, sizeof c, 0);
            continue;
        }
        DispatchData();
        if (serial == FSerial && FReadNotifier && !FReadNotifier->isEnabled())
            break; // the owner left it waiting
    }
}

void TWSocket::InternalClose(std::uint16_t Error, bool Abortive, bool RaiseEvent)
{
    if (FHSocket < 0)
        return;
    FConnectTimer.stop();
    DropNotifiers();
    if (Abortive) {
        linger l{1, 0}; // reset instead of an orderly close
        ::setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (FType == SOCK_STREAM && FState == wsConnected) {
        TryFlush();
    }
    ::close(FHSocket);
    FHSocket = -1;
    FResetBySend = false;
    FSendBuffer.clear();
    ++FSerial;
    FState = wsClosed;
    if (!RaiseEvent)
        return;
    platform::guarded([this] { ResetSettings(); });
    if (OnSessionClosed)
        OnSessionClosed(this, Error);
}

void TWSocket::Close()
{
    InternalClose(0, false, true);
}

void TWSocket::Abort()
{
    InternalClose(0, true, true);
}

} // namespace clients
