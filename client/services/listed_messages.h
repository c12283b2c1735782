#pragma once

#include "models/message_model.h"

#include <QList>
#include <QString>

// What the reader of a conversation has listed, as far as the conversation's rules need
// it: whether its own post is already there, what an outage's history is merged with, and
// where the older pages start.
class ListedMessages {
public:
    virtual bool contains(const QString& id) const = 0;
    // Oldest first.
    virtual QList<MessageModel> messages() const = 0;
    // The oldest message listed, if any.
    virtual const MessageModel* oldest() const = 0;

protected:
    ~ListedMessages() = default;
};
