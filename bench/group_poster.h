#pragma once

// The load of the server benchmarks, run in a process of its own: posts to one server
// chat over keep-alive connections, each a thread with blocking sockets and one request
// in flight, as little work per post as a client can do.

#include "honest_client.h"

#include <QByteArray>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline std::string groupPostBody(const QByteArray& group, int i) {
    return "{\"chat_id\":\"" + group.toStdString() +
           "\",\"chat_type\":\"group\",\"sender_name\":\"bench\",\"text\":\"сообщение " +
           std::to_string(i) + "\"}";
}

// `count` posts over `connections` connections; 0 when every one was stored.
inline int postToGroup(quint16 port, const QByteArray& token, const QByteArray& group, int count,
                       int connections) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            HttpConnection http;
            if (!http.connect(port)) {
                failed += count;
                return;
            }
            int i;
            while ((i = next++) < count) {
                std::string answer;
                const int status = http.request("POST", "/api/messages", token.toStdString(),
                                                groupPostBody(group, i), &answer);
                if (status != 201 && failed++ == 0)
                    std::fprintf(stderr, "post %d: %d %s\n", i, status, answer.c_str());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    return failed == 0 ? 0 : 1;
}

} // namespace bench
