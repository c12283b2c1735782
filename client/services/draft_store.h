#pragma once

#include "models/message_model.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>

// What the user had begun in a chat: the field's text and the message being answered.
struct Draft {
    QString text;
    std::optional<MessageModel> replyingTo;

    bool isEmpty() const { return text.isEmpty() && !replyingTo; }
};

// The drafts of every chat for the life of the process, kept per signed-in user, so
// that leaving a chat and coming back finds the text where it was. A chat screen takes
// its draft when it starts and hands it back when it ends.
class DraftStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The chat's draft, which the store no longer holds; empty when there is none.
    Draft take(const QString& userId, const QString& chatId);
    // Keeps the chat's draft; an empty one removes it.
    void keep(const QString& userId, const QString& chatId, Draft draft);
    // A post from the chat has gone through: a draft of that text is spent, also one
    // kept by a screen that ended while the post was on its way.
    void sent(const QString& userId, const QString& chatId, const QString& text);

    int size() const { return int(_drafts.size()); }

Q_SIGNALS:
    // For a screen of that chat that is open now.
    void spent(const QString& userId, const QString& chatId, const QString& text);

private:
    using Key = std::pair<QString, QString>; // user, chat
    QHash<Key, Draft> _drafts;
};
