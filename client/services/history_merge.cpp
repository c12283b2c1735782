/*
 * Compares a history with the shown messages in two passes. The first walks the history and uses
 * an index of the shown messages to find added and changed ones; the second walks the shown
 * messages and finds the deleted ones by the ids the first pass gathered.
 */
#include "services/history_merge.h"

#include <QHash>
#include <algorithm>

HistoryChanges compareHistory(const QList<MessageModel>& shown, const QList<MessageModel>& history,
                              const QSet<QString>& liveIds) {
    HistoryChanges changes;
    QHash<QString, const MessageModel*> shownById;
    for (const MessageModel& message : shown)
        shownById.insert(message.id, &message);

    QSet<QString> historyIds;
    for (const MessageModel& message : history) {
        // One entry per id, also when the history itself repeats one.
        if (historyIds.contains(message.id))
            continue;
        historyIds.insert(message.id);
        if (liveIds.contains(message.id))
            continue;
        const MessageModel* old = shownById.value(message.id);
        if (!old)
            changes.added.append(message);
        else if (old->text != message.text || old->edited != message.edited)
            changes.changed.append(message);
    }

    // With no messages, minmax_element would give end iterators, which the loop below must not
    // dereference.
    if (history.isEmpty())
        return changes;
    const auto [first, last] = std::minmax_element(
        history.begin(), history.end(),
        [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
    QSet<QString> removed;
    for (const MessageModel& message : shown) {
        // If the history spans times 10 to 20, a shown message at 15 that it lacks is removed,
        // while one at 5 or 25 stays. The bounds themselves count as inside.
        if (historyIds.contains(message.id) || liveIds.contains(message.id) ||
            message.createdAt < first->createdAt || message.createdAt > last->createdAt ||
            removed.contains(message.id))
            continue;
        removed.insert(message.id);
        changes.removed.append(message.id);
    }
    return changes;
}
