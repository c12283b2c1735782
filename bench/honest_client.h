#pragma once

// A well-behaved client for the server benchmarks, on a thread of its own with blocking
// POSIX sockets, so that what it measures is the server and not the measuring process's
// own event loop: a keep-alive HTTP connection and a joined WebSocket connection.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

class BlockingSocket {
public:
    BlockingSocket() = default;
    ~BlockingSocket() { close(); }
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;

    bool connect(uint16_t port) {
        if (!_prepared) {
            close();
            _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        }
        _prepared = false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void close() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
        _buffer.clear();
    }
    bool send(const std::string& data) {
        size_t at = 0;
        while (at < data.size()) {
            const ssize_t n = ::send(_fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    }
    // Reads more into the buffer; false on close, error or after timeoutMs.
    bool fill(int timeoutMs) {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        _buffer.append(chunk, size_t(n));
        return true;
    }
    std::string& buffer() { return _buffer; }
    // False once the peer has closed the connection.
    bool alive() {
        if (_fd < 0)
            return false;
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return true;
        char byte;
        return ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // A small receive buffer, so that a reader that stops makes the server wait (before
    // connect).
    void shrinkReceiveBuffer() {
        close();
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        _prepared = true;
    }

private:
    int _fd = -1;
    bool _prepared = false;
    std::string _buffer;
};

// One keep-alive HTTP connection; answers must carry Content-Length or be chunked.
class HttpConnection {
public:
    bool connect(uint16_t port) { return _socket.connect(port); }

    // Returns the status, 0 on failure; the body goes to *body when given.
    int request(const std::string& method, const std::string& target, const std::string& token,
                const std::string& json = {}, std::string* body = nullptr, int timeoutMs = 30000) {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: bench\r\n";
        if (!token.empty())
            head += "Authorization: Bearer " + token + "\r\n";
        if (!json.empty() || method == "POST")
            head +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                "\r\n";
        if (!_socket.send(head + "\r\n" + json))
            return 0;
        std::string& in = _socket.buffer();
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!_socket.fill(timeoutMs))
                return 0;
        }
        const int status = std::atoi(in.c_str() + 9);
        const std::string headers = in.substr(0, end);
        in.erase(0, end + 4);
        std::string content;
        if (headers.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                size_t line;
                while ((line = in.find("\r\n")) == std::string::npos)
                    if (!_socket.fill(timeoutMs))
                        return 0;
                const size_t size = std::stoul(in.substr(0, line), nullptr, 16);
                while (in.size() < line + 2 + size + 2)
                    if (!_socket.fill(timeoutMs))
                        return 0;
                content.append(in, line + 2, size);
                in.erase(0, line + 2 + size + 2);
                if (size == 0)
                    break;
            }
        } else {
            const size_t at = headers.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 16));
            while (in.size() < length)
                if (!_socket.fill(timeoutMs))
                    return 0;
            content = in.substr(0, length);
            in.erase(0, length);
        }
        if (body)
            *body = std::move(content);
        return status;
    }

private:
    BlockingSocket _socket;
};

// A joined chat connection that reads the text frames the server sends.
class WsConnection {
public:
    // paused: a reader that will stop reading, with a small receive buffer.
    bool open(uint16_t port, const std::string& room, const std::string& token,
              const std::string& userId, bool paused = false) {
        if (paused)
            _socket.shrinkReceiveBuffer();
        if (!_socket.connect(port))
            return false;
        _socket.send("GET /ws/chat/" + room +
                     " HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                     token + "\r\n\r\n");
        std::string& in = _socket.buffer();
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!_socket.fill(5000))
                return false;
        const bool upgraded = in.compare(0, 12, "HTTP/1.1 101") == 0;
        in.erase(0, end + 4);
        const std::string join = R"({"type":"join","uid":")" + userId + R"(","name":"bench"})";
        std::string frame = "\x81";
        frame += char(0x80 | join.size());
        frame += std::string(4, '\0'); // a zero mask leaves the payload as it is
        return upgraded && join.size() < 126 && _socket.send(frame + join);
    }

    // The next text frame's payload; empty on time-out or close.
    std::string next(int timeoutMs) {
        std::string& in = _socket.buffer();
        for (;;) {
            if (in.size() >= 2) {
                uint64_t length = uint8_t(in[1]) & 0x7f;
                size_t header = 2;
                if (length == 126 && in.size() >= 4) {
                    length = (uint64_t(uint8_t(in[2])) << 8) | uint8_t(in[3]);
                    header = 4;
                } else if (length == 127 && in.size() >= 10) {
                    length = 0;
                    for (int i = 0; i < 8; ++i)
                        length = (length << 8) | uint8_t(in[size_t(2 + i)]);
                    header = 10;
                } else if (length >= 126) {
                    header = 0;
                }
                if (header && in.size() >= header + length) {
                    const bool text = (uint8_t(in[0]) & 0x0f) == 1;
                    std::string payload = in.substr(header, length);
                    in.erase(0, header + length);
                    if (text)
                        return payload;
                    continue;
                }
            }
            if (!_socket.fill(timeoutMs))
                return {};
        }
    }

private:
    BlockingSocket _socket;
};

// Repeats one probe on its own thread until stopped and records how long each took (ms).
class LatencyProbe {
public:
    explicit LatencyProbe(std::function<bool()> probe, int pauseMs = 2)
        : _thread([this, probe = std::move(probe), pauseMs] {
              while (!_stop) {
                  const auto start = std::chrono::steady_clock::now();
                  if (!probe())
                      ++_failures;
                  _samples.push_back(msSince(start));
                  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
              }
          }) {}
    ~LatencyProbe() { stop(); }

    std::vector<double> stop() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        return _samples;
    }
    int failures() const { return _failures; }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _failures{0};
    std::vector<double> _samples;
    std::thread _thread;
};

struct Summary {
    double median = 0;
    double p99 = 0;
    double max = 0;
    size_t count = 0;
};

inline Summary summarise(std::vector<double> samples) {
    Summary s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.count = samples.size();
    s.median = samples[samples.size() / 2];
    s.p99 = samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.99))];
    s.max = samples.back();
    return s;
}

// A field of /proc/<pid>/status in MiB, such as "VmRSS" or "VmHWM".
inline double processMiB(long long pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    }
    return 0;
}

// Starts the process's peak RSS (VmHWM) afresh from its current size.
inline void resetPeak(long long pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// User plus system CPU time of a process so far, in seconds.
inline double processCpuSeconds(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    size_t at = close + 2;
    for (int field = 3; field < 14; ++field)
        at = all.find(' ', at) + 1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const double user = std::atof(all.c_str() + at);
    const double system = std::atof(all.c_str() + all.find(' ', at) + 1);
    return (user + system) / ticks;
}

} // namespace bench
