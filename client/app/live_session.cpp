#include "app/live_session.h"

#include "screens/home/chat_ids.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/listed_counts.h"

LiveSession::LiveSession(AuthService& auth, DatabaseService& db, UserStream::Options options,
                         QObject* parent)
    : QObject(parent), _auth(auth), _stream(auth.api(), options), _markers(auth.api()) {
    connect(&_auth, &AuthService::changed, this, &LiveSession::_follow);
    connect(&db, &DatabaseService::countsListed, this, &LiveSession::_onListed);
    connect(&db, &DatabaseService::countsMissing, this, [this] {
        // A service without the extension: today's behaviour, no stream and no counts.
        _unsupported = true;
        _stream.stop();
        _counts.setUnavailable();
    });
    connect(&_stream, &UserStream::chatCounted, this,
            [this](const QString& chatId, const QString&, int unread, qint64 seq) {
                _counts.setCounted(chatId, unread, seq);
            });
    _follow();
}

void LiveSession::_follow() {
    const auto& user = _auth.user();
    const QString id = user ? user->id : QString();
    if (id == _userId)
        return;
    _userId = id;
    _stream.stop();
    _markers.clear();
    _counts.clear();
    _unsupported = false;
    // The stream starts once a list has shown that the service counts.
}

void LiveSession::_onListed(const ListedCounts& listed) {
    if (_userId.isEmpty() || _unsupported)
        return;
    QHash<QString, int> counts;
    counts.reserve(listed.unread.size());
    for (auto it = listed.unread.cbegin(); it != listed.unread.cend(); ++it) {
        const QString chat = listed.kind == ListedCounts::Kind::Friends
                                 ? privateChatId(_userId, it.key())
                                 : it.key();
        counts.insert(chat, it.value());
    }
    _counts.setListed(counts, listed.seq);
    if (!_stream.isStarted())
        _stream.start(_userId);
    // A list older than the stream's cursor misses what came between: counted again.
    _stream.recountFrom(listed.seq);
}

void LiveSession::markRead(const QString& chatId, const QString& chatType,
                           const QString& messageId) {
    if (!_counts.available() || _userId.isEmpty())
        return;
    _counts.setRead(chatId);
    _markers.mark(chatId, chatType, messageId);
}
