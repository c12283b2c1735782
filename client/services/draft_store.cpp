/*
 * Moves drafts in and out of one hash keyed by user and chat together, so the same chat holds a
 * separate draft for each user.
 */
#include "services/draft_store.h"

Draft DraftStore::take(const QString& userId, const QString& chatId) {
    return _drafts.take(Key(userId, chatId));
}

void DraftStore::keep(const QString& userId, const QString& chatId, Draft draft) {
    if (draft.isEmpty())
        _drafts.remove(Key(userId, chatId));
    else
        _drafts.insert(Key(userId, chatId), std::move(draft));
}

void DraftStore::sent(const QString& userId, const QString& chatId, const QString& text) {
    const auto it = _drafts.find(Key(userId, chatId));
    // Trimmed before comparing: a kept " hi " is spent by the post "hi", while a draft of other
    // text stays.
    if (it != _drafts.end() && it->text.trimmed() == text)
        _drafts.erase(it);
    Q_EMIT spent(userId, chatId, text);
}
