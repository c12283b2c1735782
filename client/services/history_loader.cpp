#include "services/history_loader.h"

#include "platform/memory_release.h"

HistoryLoader::HistoryLoader(ChatService& service, QString chatId, QString chatType, Pages pages)
    : _service(service), _chatId(std::move(chatId)), _chatType(std::move(chatType)), _pages(pages) {
    // Pages of a long history are large blocks: freed, they must not stay resident.
    platform::returnLargeBlocksWhenFreed();
}

QCoro::Task<std::optional<QList<MessageModel>>> HistoryLoader::_read(HistoryQuery query,
                                                                     int generation) {
    _busy = true;
    const std::weak_ptr<char> alive = _alive;
    std::optional<QList<MessageModel>> page = co_await _service.getPage(_chatId, _chatType, query);
    // The screen may have closed meanwhile: nothing of the loader is touched then.
    if (alive.expired())
        co_return std::nullopt;
    _busy = false;
    // A new start or a "history" event may have settled everything meanwhile.
    if (generation != _generation)
        co_return std::nullopt;
    co_return page;
}

QList<MessageModel> HistoryLoader::_fresh(QList<MessageModel> page) {
    // Moved, not copied: a page may hold the whole history.
    QList<MessageModel> fresh;
    fresh.reserve(page.size());
    for (MessageModel& message : page) {
        if (!_given.contains(message.id)) {
            _given.insert(message.id);
            fresh.append(std::move(message));
        }
    }
    return fresh;
}

void HistoryLoader::setWhole() {
    ++_generation;
    // Complete: no page will come to be told apart from what was given.
    _given = {};
    _complete = true;
}

QCoro::Task<QList<MessageModel>> HistoryLoader::first() {
    const int generation = ++_generation;
    HistoryQuery query;
    query.limit = _pages.first;
    std::optional<QList<MessageModel>> page = co_await _read(query, generation);
    if (!page)
        co_return QList<MessageModel>();
    // Fewer than asked: that is all there is. More than asked: the service ignored the
    // limit and sent everything.
    _complete = page->size() != _pages.first;
    _given.clear();
    QList<MessageModel> fresh = _fresh(std::move(*page));
    if (_complete)
        _given = {};
    co_return fresh;
}

QCoro::Task<QList<MessageModel>> HistoryLoader::older(QString beforeId, bool forSearch) {
    if (_complete || _busy)
        co_return QList<MessageModel>();
    HistoryQuery query;
    query.before = beforeId;
    const int limit = forSearch ? _pages.search : _pages.older;
    query.limit = limit;
    std::optional<QList<MessageModel>> page = co_await _read(query, _generation);
    if (!page)
        co_return QList<MessageModel>();
    const qsizetype received = page->size();
    QList<MessageModel> fresh = _fresh(std::move(*page));
    // Nothing new: the service ignored "before" and sent what we have. A short or an
    // over-long page leaves nothing older either.
    if (fresh.isEmpty() || received != limit) {
        _complete = true;
        // No page is asked any more: the ids of the whole history need not be kept.
        _given = {};
        // Nor the pages' buffers.
        platform::releaseFreeMemoryInBackground();
    }
    co_return fresh;
}
