/*
 * Merges live frames and pages of the log into one numbered sequence. A live event goes on at once
 * when it is exactly the cursor plus one and nothing else is pending; otherwise it waits in
 * `_held` while `_catchUp` reads the log, then joins on. `_recount` walks the log separately,
 * without moving the cursor. `stop` raises `_generation`, which both readers compare after each
 * wait, because the stream may have been stopped, restarted or destroyed meanwhile.
 */
#include "services/user_stream.h"

#include "services/api_client.h"

namespace {

// `after` is the last number already covered: `_catchUp` expects the first event back to be
// `after` + 1.
QueryItems logQuery(qint64 after, int limit) {
    return {{QStringLiteral("after"), QString::number(after)},
            {QStringLiteral("limit"), QString::number(limit)}};
}

} // namespace

UserStream::UserStream(ApiClient& api, Options options, QObject* parent)
    : QObject(parent), _api(api), _options(options) {
    // Queued connections copy their arguments, which needs the type registered at run time.
    qRegisterMetaType<IncomingMessage>();
}

UserStream::~UserStream() {
    stop();
}

void UserStream::start(const QString& uid) {
    stop();
    _link = new RoomLink(_api, {_options.retry}, this);
    connect(_link, &RoomLink::received, this, &UserStream::_onFrame);
    connect(_link, &RoomLink::stateChanged, this,
            [this](RoomLink::State state) { Q_EMIT liveChanged(state == RoomLink::State::Live); });
    // The returned task is dropped: a QCoro task starts at once and runs on without an owner.
    _open(RoomLink::Address::userStream(uid));
}

QCoro::Task<void> UserStream::_open(RoomLink::Address address) {
    const QPointer<RoomLink> link(_link);
    try {
        co_await link->open(std::move(address));
    } catch (...) {
        // The link keeps trying.
    }
}

void UserStream::stop() {
    // Raised first, so that a read still waiting sees another number when it resumes and leaves
    // the state below alone.
    ++_generation;
    if (_link) {
        _link->close();
        // Deleted later, since a slot reached from one of the link's own signals may be what calls
        // stop.
        _link->deleteLater();
        _link = nullptr;
    }
    _cursor.reset();
    _recountFloor.reset();
    _held.clear();
    // A stale read returns without clearing this. Left true, it would make the next `_catchUp`
    // only set `_again` and never read.
    _catchingUp = false;
    _again = false;
}

void UserStream::_onFrame(const nlohmann::ordered_json& frame) {
    auto event = user_events::read(frame);
    if (!event)
        return;
    if (const auto* hello = std::get_if<user_events::Hello>(&*event)) {
        _onHello(hello->seq);
        return;
    }
    _offer(std::move(*event));
}

// With the cursor at 40, a hello of 45 fetches 41 to 45, a hello of 40 needs nothing, and a hello
// of 12 means the numbering began again.
void UserStream::_onHello(qint64 head) {
    if (!_cursor) {
        // The first connection: what came before is in the lists the screens read, and
        // a list read before this moment is counted up to it.
        _cursor = head;
        // The exchange empties the floor, so the same range is not counted twice.
        if (const auto from = std::exchange(_recountFloor, std::nullopt); from && *from < head)
            _recount(*from, head);
    } else if (head < *_cursor) {
        // The service lost its log (another database): start again from its lists.
        _cursor = head;
        // Held events carry numbers of the old log, which mean nothing in the new one.
        _held.clear();
        Q_EMIT listsStale();
        return;
    }
    if (head > *_cursor)
        _catchUp();
}

void UserStream::_offer(user_events::Event event) {
    if (!_cursor)
        return; // before the hello; the log has it
    const qint64 seq = user_events::seqOf(event);
    if (seq <= *_cursor)
        return; // handed on already
    // While a read runs or events wait, a newcomer queues too, or it would overtake them. With the
    // cursor at 7, event 8 goes straight on; event 10 is held until the log has given 8 and 9.
    if (seq == *_cursor + 1 && !_catchingUp && _held.isEmpty()) {
        // Moved before the signals go out, so a slot that looks at the cursor finds this event
        // already counted.
        _cursor = seq;
        _handOn(event, true, true);
        return;
    }
    _held.insert(seq, std::move(event));
    _catchUp();
}

// `counts` lets the unread numbers out, `fresh` the change itself. New events pass both;
// `_recount` passes only `counts`, so an old message is not announced again. Other gives no
// signal, though its number has moved the cursor.
void UserStream::_handOn(const user_events::Event& event, bool counts, bool fresh) {
    using namespace user_events;
    if (const auto* chat = std::get_if<InChat>(&event)) {
        if (counts && chat->unread)
            Q_EMIT chatCounted(chat->chatId, chat->chatType, *chat->unread, chat->seq);
        if (!fresh)
            return;
        if (const auto* added = std::get_if<chat_events::Added>(&chat->change)) {
            Q_EMIT messageReceived({chat->chatId, chat->chatType, added->message.senderId,
                                    added->message.text, added->message.id});
        } else if (const auto* edited = std::get_if<chat_events::Edited>(&chat->change)) {
            Q_EMIT messageEdited(chat->chatId, chat->chatType, edited->messageId, edited->text);
        } else if (const auto* deleted = std::get_if<chat_events::Deleted>(&chat->change)) {
            Q_EMIT messageDeleted(chat->chatId, chat->chatType, deleted->messageId);
        }
    } else if (const auto* read = std::get_if<Read>(&event)) {
        if (counts)
            Q_EMIT chatCounted(read->chatId, read->chatType, read->unread, read->seq);
    } else if (std::holds_alternative<Directory>(event) && fresh) {
        Q_EMIT directoryChanged();
    }
}

QCoro::Task<void> UserStream::_catchUp() {
    // One read at a time: a call during a read asks the running one for another round.
    if (_catchingUp) {
        _again = true;
        co_return;
    }
    const QPointer<UserStream> self(this);
    const quint64 generation = _generation;
    _catchingUp = true;
    ApiClient& api = _api;
    do {
        _again = false;
        const qint64 start = *_cursor;
        bool more = true;
        while (more) {
            Json page;
            try {
                // Each page is asked for from the cursor, which handing on the previous page has
                // moved.
                page = co_await api.get(QStringLiteral("/api/events"),
                                        logQuery(*_cursor, _options.pageSize));
            } catch (...) {
                // Unreachable or refused: the next connection tries again.
                if (self && generation == _generation)
                    _catchingUp = false;
                co_return;
            }
            if (!self || generation != _generation)
                co_return;
            // The log no longer reaches back to the cursor. Jump to the number it names, or stay
            // put if it names none, and drop held events which that jump has passed.
            if (page.value("too_old", false)) {
                const auto head = page.find("seq");
                _cursor = head != page.end() && head->is_number_integer() ? head->get<qint64>()
                                                                          : *_cursor;
                while (!_held.isEmpty() && _held.firstKey() <= *_cursor)
                    _held.erase(_held.begin());
                Q_EMIT listsStale();
                break;
            }
            const auto events = page.find("events");
            if (events == page.end() || !events->is_array())
                break;
            for (const Json& frame : *events) {
                auto event = user_events::read(frame);
                if (!event || std::holds_alternative<user_events::Hello>(*event))
                    continue;
                const qint64 seq = user_events::seqOf(*event);
                // Keeps the order strict: with the cursor at 20, a frame numbered 20 or 22 is
                // passed over and only 21 goes on.
                if (seq != *_cursor + 1)
                    continue;
                _cursor = seq;
                _held.remove(seq);
                _handOn(*event, true, true);
                // A slot may have stopped or deleted the stream during the signals.
                if (!self || generation != _generation)
                    co_return;
            }
            // An empty page ends the reading even if it claims more, or the same question would
            // repeat.
            more = page.value("more", false) && !events->empty();
        }
        // What came live meanwhile follows, as far as it joins on.
        while (!_held.isEmpty() && _held.firstKey() <= *_cursor + 1) {
            const auto first = _held.begin();
            const qint64 seq = first.key();
            // Copied, because the erase below destroys the map's own value.
            const user_events::Event event = first.value();
            _held.erase(first);
            // With the cursor at 30 and 30, 31 and 33 held, 30 is dropped as done, 31 goes on and
            // 33 stays for the next round.
            if (seq != *_cursor + 1)
                continue;
            _cursor = seq;
            _handOn(event, true, true);
            if (!self || generation != _generation)
                co_return;
        }
        // A gap the log did not fill yet: read again, as long as that brings something.
        if (!_held.isEmpty() && *_cursor > start)
            _again = true;
    } while (_again);
    _catchingUp = false;
}

// Before the hello there is no upper end yet, so the lowest number asked for is kept: after 90 and
// 70, a hello of 100 counts 71 to 100.
void UserStream::recountFrom(qint64 seq) {
    if (!_cursor) {
        _recountFloor = std::min(seq, _recountFloor.value_or(seq));
        return;
    }
    if (seq < *_cursor)
        _recount(seq, *_cursor);
}

// Covers the numbers above `from` up to and including `upTo`. It keeps its own position, so it can
// run beside `_catchUp`; a failure or a log that is too old just ends it.
QCoro::Task<void> UserStream::_recount(qint64 from, qint64 upTo) {
    const QPointer<UserStream> self(this);
    const quint64 generation = _generation;
    ApiClient& api = _api;
    qint64 after = from;
    while (after < upTo) {
        Json page;
        try {
            page =
                co_await api.get(QStringLiteral("/api/events"), logQuery(after, _options.pageSize));
        } catch (...) {
            co_return;
        }
        if (!self || generation != _generation || page.value("too_old", false))
            co_return;
        const auto events = page.find("events");
        if (events == page.end() || !events->is_array() || events->empty())
            co_return;
        for (const Json& frame : *events) {
            const auto event = user_events::read(frame);
            if (!event || std::holds_alternative<user_events::Hello>(*event))
                continue;
            // A page may run past the end: with `upTo` at 100 and frames 98 to 103, the last three
            // are left to the cursor's path and the loop stops.
            after = std::max(after, user_events::seqOf(*event));
            if (after <= upTo)
                _handOn(*event, true, false);
        }
        if (!page.value("more", false))
            co_return;
    }
}
