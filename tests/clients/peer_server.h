#pragma once
// A small TCP server of the test's own, on a thread of its own with blocking sockets, that
// plays a misbehaving (or a plain) peer for each connection it accepts. Every wait is
// bounded, and stop() ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace testpeer {

enum class Behaviour {
    Answer,      // reads the query line, sends Payload, closes
    Greet,       // sends Payload at once without reading, closes
    Silent,      // accepts, sends nothing, never closes (until the test stops it)
    CloseAtOnce, // accepts and closes without a byte
    Reset,       // accepts and resets the connection
    Flood,       // sends FloodBytes as fast as the client takes them, then closes
};

class PeerServer {
public:
    PeerServer(Behaviour behaviour, std::string payload = {}, std::uint16_t port = 0,
               std::size_t floodBytes = 0)
        : m_behaviour(behaviour), m_payload(std::move(payload)), m_floodBytes(floodBytes)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0) {
            ::close(m_listen);
            m_listen = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~PeerServer() { stop(); }

    bool ok() const { return m_listen >= 0; }
    std::uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    std::string received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

private:
    static constexpr auto Limit = std::chrono::seconds(30); // no peer lives longer

    bool expired(std::chrono::steady_clock::time_point start) const
    {
        return m_stop || std::chrono::steady_clock::now() - start > Limit;
    }

    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        while (!expired(start)) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            serve(fd, start);
        }
    }

    void readLine(int fd, std::chrono::steady_clock::time_point start)
    {
        char buf[512];
        while (!expired(start)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            std::lock_guard lock(m_mutex);
            m_received.append(buf, static_cast<std::size_t>(n));
            if (m_received.find("\r\n") != std::string::npos)
                return;
        }
    }

    void sendAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point start)
    {
        while (size > 0 && !expired(start)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    void serve(int fd, std::chrono::steady_clock::time_point start)
    {
        switch (m_behaviour) {
        case Behaviour::Answer:
            readLine(fd, start);
            // One send: a small answer arrives in one piece and waits in full.
            sendAll(fd, m_payload.data(), m_payload.size(), start);
            break;
        case Behaviour::Greet:
            sendAll(fd, m_payload.data(), m_payload.size(), start);
            break;
        case Behaviour::Silent:
            while (!expired(start))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        case Behaviour::CloseAtOnce:
            break;
        case Behaviour::Reset: {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        case Behaviour::Flood: {
            readLine(fd, start);
            std::string block(64 * 1024, 'm');
            for (std::size_t sent = 0; sent < m_floodBytes && !expired(start); sent += block.size())
                sendAll(fd, block.data(), std::min(block.size(), m_floodBytes - sent), start);
            break;
        }
        }
        ::close(fd);
    }

    Behaviour m_behaviour;
    std::string m_payload;
    std::size_t m_floodBytes;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

} // namespace testpeer
