/*
 * Declares the handlers that read a user's event log and move read markers. The class keeps only
 * references and its routes capture `this`, so both the object and what it refers to must outlive
 * the router's use of them.
 */
#pragma once

#include "access/access_policy.h"
#include "events/user_events.h"
#include "http/router.h"
#include "storage/chat_read_repository.h"
#include "storage/event_log_repository.h"
#include "storage/message_repository.h"

// The user stream's REST side: the log read from a cursor, and read markers.
class StreamRoutes {
public:
    StreamRoutes(UserEventRepository& log, ChatReadRepository& reads, MessageRepository& messages,
                 const AccessPolicy& access, UserEvents& events)
        : _log(log), _reads(reads), _messages(messages), _access(access), _events(events) {}

    // Events on one page when the request gives no `limit`.
    static constexpr int kDefaultPage = 500;
    static constexpr int kMaxPage = 1000;

    void addTo(Router& router);

private:
    HttpResponse events(const RequestContext& ctx);
    HttpResponse markRead(const RequestContext& ctx);

    UserEventRepository& _log;
    ChatReadRepository& _reads;
    MessageRepository& _messages;
    const AccessPolicy& _access;
    // Also supplies the connection on which both handlers open their transactions.
    UserEvents& _events;
};
