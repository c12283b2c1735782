#pragma once

#include "models/message_model.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What a history read again after an outage changes in the messages shown, matched by id.
struct HistoryChanges {
    QList<MessageModel> added;   // in the history, not shown
    QList<MessageModel> changed; // shown with another text or edited mark
    QStringList removed;         // shown, within the history's time span, but not in it
    bool isEmpty() const { return added.isEmpty() && changed.isEmpty() && removed.isEmpty(); }
};

// `liveIds`: messages that live events touched after the history was asked for; those
// events are newer than the history, so it leaves them alone. A shown message is taken as
// deleted only when its time lies within the history's first and last message: a history
// that holds only the latest messages says nothing about older ones, a post that landed
// after the read is newer than its last one, and an empty history (what a failed read
// gives) removes nothing.
HistoryChanges compareHistory(const QList<MessageModel>& shown, const QList<MessageModel>& history,
                              const QSet<QString>& liveIds);
