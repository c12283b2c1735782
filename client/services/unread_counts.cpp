#include "services/unread_counts.h"

int UnreadCounts::count(const QString& chatId) const {
    if (!_available || (_shown && *_shown == chatId))
        return 0;
    return _known.value(chatId).unread;
}

void UnreadCounts::setListed(const QHash<QString, int>& counts, qint64 seq) {
    if (!_available) {
        _available = true;
        Q_EMIT availableChanged(true);
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        _store(it.key(), it.value(), seq);
    _recount();
}

void UnreadCounts::setCounted(const QString& chatId, int unread, qint64 seq) {
    if (!_available)
        return; // counts come with the lists first
    _store(chatId, unread, seq);
    _recount();
}

void UnreadCounts::setRead(const QString& chatId) {
    auto it = _known.find(chatId);
    if (it == _known.end() || it->unread == 0)
        return;
    const int before = count(chatId);
    _sum -= it->unread;
    it->unread = 0;
    if (before != 0)
        Q_EMIT changed(chatId, 0);
    _recount();
}

void UnreadCounts::_store(const QString& chatId, int unread, qint64 seq) {
    Known& known = _known[chatId];
    if (seq < known.seq)
        return; // older than what is known
    const int before = count(chatId);
    _sum += unread - known.unread;
    known = {unread, seq};
    if (count(chatId) != before)
        Q_EMIT changed(chatId, count(chatId));
}

void UnreadCounts::setShownChat(const std::optional<QString>& chatId) {
    if (chatId == _shown)
        return;
    const std::optional<QString> previous = std::exchange(_shown, chatId);
    for (const auto& id : {previous, chatId}) {
        if (id && _known.value(*id).unread != 0)
            Q_EMIT changed(*id, count(*id));
    }
    _recount();
}

void UnreadCounts::setUnavailable() {
    if (!_available && _known.isEmpty())
        return;
    clear();
}

void UnreadCounts::clear() {
    const bool wasAvailable = _available;
    const QHash<QString, Known> known = std::exchange(_known, {});
    _sum = 0;
    _available = false;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (it->unread != 0)
            Q_EMIT changed(it.key(), 0);
    }
    _recount();
    if (wasAvailable)
        Q_EMIT availableChanged(false);
}

void UnreadCounts::_recount() {
    // Kept as a sum of the known counts; only the shown chat is left out when read.
    int total = 0;
    if (_available) {
        total = _sum;
        if (_shown)
            total -= _known.value(*_shown).unread;
    }
    if (total == _total)
        return;
    _total = total;
    Q_EMIT totalChanged(total);
}
