#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

// How many messages of each chat the signed-in user has not read, and their total. The
// directory answers and the user stream tell counts, each as of a number of the user's
// event log; the newest word on a chat wins, whichever way it came. The chat that is
// open and shown counts nothing. Without a service that tells counts, everything is 0
// and `available` stays false.
class UnreadCounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool available() const { return _available; }
    int count(const QString& chatId) const;
    int total() const { return _total; }

    // A list's counts (chat id to count) as of `seq`; chats it leaves out keep theirs.
    void setListed(const QHash<QString, int>& counts, qint64 seq);
    // One chat's count as of `seq`.
    void setCounted(const QString& chatId, int unread, qint64 seq);
    // Read on this client: nothing unread until a newer word comes.
    void setRead(const QString& chatId);
    // The chat open and shown on the screen, if any.
    void setShownChat(const std::optional<QString>& chatId);
    const std::optional<QString>& shownChat() const { return _shown; }
    // The service does not tell counts.
    void setUnavailable();
    // Signed out: nothing is known.
    void clear();

Q_SIGNALS:
    void changed(const QString& chatId, int count);
    void totalChanged(int total);
    void availableChanged(bool available);

private:
    struct Known {
        int unread = 0;
        qint64 seq = -1;
    };

    void _store(const QString& chatId, int unread, qint64 seq);
    void _recount();

    QHash<QString, Known> _known;
    std::optional<QString> _shown;
    bool _available = false;
    int _sum = 0; // of every known count
    int _total = 0;
};
