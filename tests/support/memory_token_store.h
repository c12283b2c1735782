#pragma once

#include "platform/token_store.h"

#include <QList>

// A TokenStore in memory for client tests. Records every write; `holdWrites`
// keeps writes pending (as a slow keychain would) until `releaseWrites`.
class MemoryTokenStore : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<QString> initial = std::nullopt)
        : stored(std::move(initial)) {}

    QCoro::Task<std::optional<QString>> load() override {
        ++loads;
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        std::optional<QString> copy = stored;
        co_return copy;
    }

    void store(std::optional<QString> token) override {
        writes.append(token);
        if (holdWrites) {
            pending.append(std::move(token));
        } else {
            stored = std::move(token);
        }
    }

    void releaseWrites() {
        for (auto& token : pending) {
            stored = std::move(token);
        }
        pending.clear();
    }

    std::optional<QString> stored;
    QList<std::optional<QString>> writes;
    QList<std::optional<QString>> pending;
    bool holdWrites = false;
    int loads = 0;
};
