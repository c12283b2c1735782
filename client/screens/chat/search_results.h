#pragma once

#include "services/chat_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

class ApiClient;
class MessageListModel;

// The chat screen's search when the service answers it: the matches in a list of their
// own, the newest page first and older pages on request, so that a long chat is never read
// whole. A service that does not search is noticed at its first answer; the screen then
// filters the whole history itself.
class SearchResults : public QObject {
    Q_OBJECT
public:
    // `pageSize`: matches asked for at a time.
    SearchResults(ApiClient& api, QString chatId, QString chatType, int pageSize,
                  QObject* parent = nullptr);

    MessageListModel* model() const { return _model; }
    // Until a service answers a search with its history.
    bool serviceSearches() const { return _serviceSearches; }

    // Looks for `query` (lower-cased, not empty); answers to an earlier search are dropped.
    void find(const QString& query);
    // The next page of older matches, unless all are listed or one is on its way.
    void findOlder();
    // Drops the answers of the search under way.
    void stop() { ++_generation; }

Q_SIGNALS:
    // The newest matches are listed in model().
    void found();
    // Older matches were listed before the others.
    void foundOlder();
    // The service does not search: its answer was the history.
    void notSearched();

private:
    QCoro::Task<void> _read(QString query, std::optional<QString> before, int generation);

    ChatService _service;
    QString _chatId;
    QString _chatType;
    int _pageSize;
    MessageListModel* _model;
    QString _query;
    int _generation = 0;
    bool _serviceSearches = true;
    bool _more = false;
    bool _busy = false;
};
