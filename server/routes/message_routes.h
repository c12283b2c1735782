#pragma once

#include "access/access_policy.h"
#include "events/user_events.h"
#include "http/router.h"
#include "storage/group_commit.h"
#include "storage/message_repository.h"

// Messages over REST; every change is announced to the chat room of its conversation and
// to each member's own stream. A post is answered and announced once it is committed,
// together with the others of its turn of the event loop.
class MessageRoutes {
public:
    MessageRoutes(MessageRepository& messages, GroupCommit& commits, const AccessPolicy& access,
                  EventLog& roomLog, UserEvents& events)
        : _messages(messages), _commits(commits), _access(access), _roomLog(roomLog),
          _events(events) {}

    static constexpr int kMaxTextLength = 10000; // UTF-16 code units, as the client counts
    static constexpr int kMaxNameLength = 200;
    // Matches in one search answer: without `limit`, and at most.
    static constexpr int kSearchPage = 100;
    static constexpr int kMaxSearchPage = 1000;

    void addTo(Router& router);

private:
    HttpResponse list(const RequestContext& ctx);
    HttpResponse searchAnswer(const QString& chatType, const QString& chatId, const QString& needle,
                              const std::optional<QString>& before, int limit) const;
    HttpResponse post(const RequestContext& ctx);
    HttpResponse edit(const RequestContext& ctx);
    HttpResponse remove(const RequestContext& ctx);

    void requireChatAccess(const QString& userId, const QString& chatType,
                           const QString& chatId) const;
    Message ownMessage(const RequestContext& ctx) const;

    MessageRepository& _messages;
    GroupCommit& _commits;
    const AccessPolicy& _access;
    EventLog& _roomLog; // what the chat room's connections are sent
    UserEvents& _events;
};
