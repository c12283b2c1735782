/*
 * Collects writes until the event loop comes round, runs them in one transaction, then reports the
 * shared outcome to each.
 */
#include "storage/group_commit.h"

#include "http/request_log.h"
#include "storage/transaction.h"

#include <utility>

void GroupCommit::add(Write write, Done done) {
    _waiting.push_back({std::move(write), std::move(done)});
    // Only the first entry of a batch queues a commit; later ones join it.
    if (_waiting.size() == 1)
        QMetaObject::invokeMethod(this, &GroupCommit::commit, Qt::QueuedConnection);
}

void GroupCommit::commit() {
    // Emptied before anything runs, so a write added from a callback starts a new batch with its
    // own commit.
    const std::vector<Entry> batch = std::exchange(_waiting, {});
    std::exception_ptr error;
    try {
        Transaction tx(_db.connection());
        for (const Entry& entry : batch)
            entry.write();
        tx.commit();
    } catch (...) {
        error = std::current_exception();
    }
    for (const Entry& entry : batch) {
        try {
            entry.done(error);
        } catch (const std::exception& e) {
            // One listener's fault must not keep the others from their outcome.
            RequestLog::note(QByteArray("internal error: ") + e.what());
        }
    }
}
