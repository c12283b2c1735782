/*
 * Opens many chat connections and counts the text frames that arrive on each. start() divides the
 * listeners among threads; each thread connects its share one after another, then reads them
 * through its own epoll set until stop() is called. The caller follows progress through atomic
 * counters while the threads run, and no lock is needed because a listener's other fields are
 * touched by one thread only.
 */
#pragma once

// Raw chat listeners for the fan-out benchmark, spread over threads that each wait on
// their own epoll set: they upgrade, join, and only count the text frames the server
// sends. A single event loop over thousands of sockets would be slower than the server it
// measures.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

// Good for one run: stop() leaves _stopping set, so threads started afterwards would leave their
// read loop at once.
class ListenerPool {
public:
    ~ListenerPool() { stop(); }

    // `upgrade` is the request that opens the room; `join` the join message's text.
    void start(uint16_t port, const std::string& upgrade, const std::string& join, int count,
               int threads) {
        // A fixed array, since the atomics make Listener immovable and epoll holds raw pointers to
        // the elements.
        _listeners = std::make_unique<Listener[]>(size_t(count));
        _count = count;
        for (int t = 0; t < threads; ++t) {
            // The strings are captured by copy because the threads outlive this call.
            _threads.emplace_back([this, port, upgrade, join, count, threads, t] {
                run(port, upgrade, join, t, count, threads);
            });
        }
    }
    // Can be called again, as the destructor does: the list of threads is empty by then. A thread
    // notices the flag within about 50 ms when its sockets are quiet.
    void stop() {
        _stopping = true;
        for (auto& thread : _threads)
            thread.join();
        _threads.clear();
    }
    int upgraded() const {
        return int(std::count_if(_listeners.get(), _listeners.get() + _count,
                                 [](const Listener& l) { return l.upgraded.load(); }));
    }
    // Counts listeners that couldn't connect or send the request, and those whose connection the
    // server closed later.
    int failed() const { return _failed; }
    // The fewest text frames any listener has had.
    int fewestFrames() const {
        int fewest = INT32_MAX;
        for (int i = 0; i < _count; ++i)
            fewest = std::min(fewest, _listeners[size_t(i)].frames.load(std::memory_order_relaxed));
        return fewest;
    }

private:
    struct Listener {
        int fd = -1;
        std::string buffer;
        bool answered = false;
        std::atomic<bool> upgraded{false};
        std::atomic<int> frames{0};
    };

    void run(uint16_t port, const std::string& upgrade, const std::string& join, int first,
             int count, int step) {
        const int poller = epoll_create1(0);
        std::string joinFrame = "\x81";
        // The mask bit plus a length in seven bits, so the join text must be shorter than 126
        // bytes.
        joinFrame += char(0x80 | join.size());
        joinFrame += std::string(4, '\0'); // mask 0 leaves the text as it is
        joinFrame += join;
        // Threads take turns: with 3 threads and 8 listeners, thread 1 gets listeners 1, 4 and 7.
        for (int i = first; i < count; i += step) {
            Listener& l = _listeners[size_t(i)];
            l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::send(l.fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) !=
                    ssize_t(upgrade.size())) {
                ++_failed;
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = &l;
            epoll_ctl(poller, EPOLL_CTL_ADD, l.fd, &event);
        }
        std::vector<epoll_event> ready(256);
        char chunk[65536];
        while (!_stopping) {
            // The time-out lets the loop look at _stopping even when nothing arrives.
            const int n = epoll_wait(poller, ready.data(), int(ready.size()), 50);
            for (int e = 0; e < n; ++e) {
                auto& l = *static_cast<Listener*>(ready[size_t(e)].data.ptr);
                // One read per event is enough: the set is level-triggered, so bytes left behind
                // are reported again by the next wait.
                const ssize_t got = ::recv(l.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0) {
                    if (got == 0) {
                        // A closed socket stays readable, so without this every wait would return
                        // at once for it. The descriptor itself is closed at the end of run().
                        epoll_ctl(poller, EPOLL_CTL_DEL, l.fd, nullptr);
                        ++_failed;
                    }
                    continue;
                }
                l.buffer.append(chunk, size_t(got));
                take(l, joinFrame);
            }
        }
        for (int i = first; i < count; i += step)
            ::close(_listeners[size_t(i)].fd);
        ::close(poller);
    }

    // Handles whatever has arrived so far: the HTTP answer first, then whole frames. Frames that
    // came in the same read as the answer are counted in the same call.
    static void take(Listener& l, const std::string& joinFrame) {
        if (!l.answered) {
            const size_t end = l.buffer.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            l.answered = true;
            l.upgraded = l.buffer.rfind("HTTP/1.1 101", 0) == 0;
            l.buffer.erase(0, end + 4);
            ::send(l.fd, joinFrame.data(), joinFrame.size(), MSG_NOSIGNAL);
        }
        size_t at = 0;
        int frames = 0;
        const auto byte = [&](size_t i) { return uint64_t(uint8_t(l.buffer[i])); };
        while (l.buffer.size() - at >= 2) {
            uint64_t length = byte(at + 1) & 0x7f;
            size_t header = 2;
            if (length == 126) {
                if (l.buffer.size() - at < 4)
                    break;
                // Big-endian: the bytes 1 and 44 make 256 + 44 = 300.
                length = (byte(at + 2) << 8) | byte(at + 3);
                header = 4;
            } else if (length == 127) {
                if (l.buffer.size() - at < 10)
                    break;
                length = 0;
                for (size_t i = 0; i < 8; ++i)
                    length = (length << 8) | byte(at + 2 + i);
                header = 10;
            }
            // An incomplete frame stays in the buffer, and its header is parsed again after the
            // next read.
            if (l.buffer.size() - at < header + length)
                break;
            // Opcode 1 is a text frame; other kinds, such as pings, are stepped over uncounted.
            frames += (byte(at) & 0x0f) == 1;
            at += header + size_t(length);
        }
        // Erased once per call and not per frame, so the remaining bytes are moved only once.
        l.buffer.erase(0, at);
        l.frames.fetch_add(frames, std::memory_order_relaxed);
    }

    std::unique_ptr<Listener[]> _listeners;
    int _count = 0;
    std::vector<std::thread> _threads;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _failed{0};
};

} // namespace bench
