/*
 * Runs one search at a time against the service and puts its pages of matches into a model of its
 * own. A new search raises a generation number that each request carries, so late answers can be
 * told apart; older pages reuse the current number and start from the oldest match listed.
 */
#include "screens/chat/search_results.h"

#include "screens/chat/message_list_model.h"

#include <QPointer>

SearchResults::SearchResults(ApiClient& api, QString chatId, QString chatType, int pageSize,
                             QObject* parent)
    : QObject(parent), _service(api), _chatId(std::move(chatId)), _chatType(std::move(chatType)),
      _pageSize(pageSize), _model(new MessageListModel(this)) {}

void SearchResults::find(const QString& query) {
    _query = query;
    _read(query, std::nullopt, ++_generation);
}

void SearchResults::findOlder() {
    const MessageModel* oldest = _model->oldest();
    if (!_more || _busy || !oldest)
        return;
    _read(_query, oldest->id, _generation);
}

// The arguments are taken by value because the coroutine uses them after its caller has returned.
QCoro::Task<void> SearchResults::_read(QString query, std::optional<QString> before,
                                       int generation) {
    const QPointer<SearchResults> alive(this);
    _busy = true;
    ChatService::Search answer =
        co_await _service.search(_chatId, _chatType, query, before, _pageSize);
    // Members may be touched only after this check. A stale answer also leaves `_busy` alone,
    // since a newer search may have set it for its own request.
    if (!alive || generation != _generation)
        co_return;
    _busy = false;
    switch (answer.outcome) {
    case ChatService::Search::Outcome::Failed:
        // Nothing more is asked for this query; a new one asks again.
        _more = false;
        co_return;
    case ChatService::Search::Outcome::NotSearched:
        _serviceSearches = false;
        Q_EMIT notSearched();
        co_return;
    case ChatService::Search::Outcome::Found:
        break;
    }
    _more = answer.found.more;
    if (before) {
        _model->addOlder(std::move(answer.found.messages));
        Q_EMIT foundOlder();
        co_return;
    }
    _model->setSearchQuery(query);
    _model->replaceAll(std::move(answer.found.messages));
    Q_EMIT found();
}
