#pragma once

#include "models/message_model.h"
#include "services/chat_service.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

// Reads one conversation's history in pages, newest first: the first page to show at
// once, then older pages as the user scrolls up, or larger ones while a search needs
// everything.
// Works with a service that honours the paging keys and with one that ignores them and
// answers with the whole history: it notices when it already has everything.
class HistoryLoader {
public:
    struct Pages {
        int first = 100; // enough to fill a tall window several times
        int older = 500;
        // Large enough that a whole history comes in a few reads, small enough that
        // no read holds a large answer and its records at once.
        int search = 5000;
        // Matches in one page of a search that the service answers.
        int found = 100;
    };

    HistoryLoader(ChatService& service, QString chatId, QString chatType, Pages pages);
    HistoryLoader(ChatService& service, QString chatId, QString chatType)
        : HistoryLoader(service, std::move(chatId), std::move(chatType), Pages{}) {}

    // The newest messages, oldest first; empty when the read failed.
    QCoro::Task<QList<MessageModel>> first();
    // Messages older than the message `beforeId` (the oldest one listed: one given
    // before may have been deleted since), oldest first: one page, a search page with
    // `forSearch`. Only messages not given before; empty when there are none or the read
    // failed.
    QCoro::Task<QList<MessageModel>> older(QString beforeId, bool forSearch);

    // Everything is known: the whole history came, or a read found nothing older.
    bool complete() const { return _complete; }
    // A read is in flight.
    bool busy() const { return _busy; }
    // The whole history came from elsewhere (the room's "history" event).
    void setWhole();

private:
    // One read; nothing when it failed, went stale, or the loader is gone by its end
    // (then the caller must not touch the loader either).
    QCoro::Task<std::optional<QList<MessageModel>>> _read(HistoryQuery query, int generation);
    // The messages of `page` not given before, noting them as given.
    QList<MessageModel> _fresh(QList<MessageModel> page);

    ChatService& _service;
    QString _chatId;
    QString _chatType;
    Pages _pages;
    QSet<QString> _given; // while pages are still to come
    int _generation = 0;  // a new start makes reads in flight stale
    bool _complete = false;
    bool _busy = false;
    // Reads outlive the loader when its screen closes mid-read: they check this first.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};
