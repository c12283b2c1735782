/*
 * Keeps messages sorted by time and derives from them the rows a view shows: a separator where the
 * day changes and one row per message the search keeps. _entries holds every message, and _rows
 * refers to entries by position in ascending order. Changes touch _entries first, then renumber
 * the rows behind, and then let _replaceRows rebuild the affected span and signal only what
 * differs. Changes that can affect every row go through _reset. Fresh serials mark content that
 * must be drawn and measured anew.
 */
#include "screens/chat/message_list_model.h"

#include "utils/chat_format.h"
#include "utils/local_time.h"

#include <algorithm>

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent), _clock([] { return QDateTime::currentDateTime(); }) {}

void MessageListModel::setMyId(QString myId) {
    _myId = std::move(myId);
    for (Entry& entry : _entries)
        entry.mine = entry.message.senderId == _myId;
    // Ownership is copied into the rows, so they are rebuilt as well.
    _reset();
}

void MessageListModel::setClock(Clock clock) {
    _clock = std::move(clock);
    // Separator texts are worked out from today on each read and not stored, so a new clock needs
    // a redraw but no new rows.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole});
}

QDate MessageListModel::today() const {
    return _clock().date();
}

// Day, ownership and search match are read before the message is moved into the entry. The serial
// is new even for a message that was in the list before.
MessageListModel::Entry MessageListModel::_entry(MessageModel message) {
    const qint64 day = local_time::dayNumber(message.createdAt);
    const bool mine = message.senderId == _myId;
    const bool kept = _matches(message.text);
    return Entry{std::move(message), _nextSerial++, qint32(day), mine, kept, false};
}

bool MessageListModel::_matches(const QString& text) const {
    // Only the text is lowered, so the query has to arrive in lower case: "Hi" would not match "Hi
    // there", while "hi" does.
    return _query.isEmpty() || text.toLower().contains(_query);
}

void MessageListModel::replaceAll(QList<MessageModel> messages) {
    QList<Entry> entries;
    entries.reserve(messages.size());
    for (MessageModel& message : messages)
        entries.append(_entry(std::move(message)));
    // The stable sort leaves messages with equal times in the order they were given.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.message.createdAt < b.message.createdAt;
    });
    _entries = std::move(entries);
    _reset();
}

void MessageListModel::add(MessageModel message) {
    Entry entry = _entry(std::move(message));
    // Same place as appending and then sorting stably.
    const auto at =
        std::upper_bound(_entries.begin(), _entries.end(), entry.message.createdAt,
                         [](qint64 ms, const Entry& e) { return ms < e.message.createdAt; });
    const qsizetype position = at - _entries.begin();
    _entries.insert(position, std::move(entry));
    _inserted(position, 1);
}

void MessageListModel::addOlder(QList<MessageModel> older) {
    if (older.isEmpty())
        return;
    std::stable_sort(older.begin(), older.end(), [](const MessageModel& a, const MessageModel& b) {
        return a.createdAt < b.createdAt;
    });
    // After sorting, comparing the newest incoming with the first present message is enough. If
    // the list starts at 100, a page ending at 100 is put in front, and one ending at 120 is
    // merged.
    if (!_entries.isEmpty() && older.last().createdAt > _entries.first().message.createdAt) {
        // Not a page of older messages: merge by time and lay the list out anew.
        QList<MessageModel> all = messages();
        all.append(std::move(older));
        replaceAll(std::move(all));
        return;
    }
    QList<Entry> entries;
    entries.reserve(older.size() + _entries.size());
    for (MessageModel& message : older)
        entries.append(_entry(std::move(message)));
    // Taken before the present entries are appended, since _inserted needs the number of new ones
    // only.
    const qsizetype count = entries.size();
    entries.append(std::move(_entries));
    _entries = std::move(entries);
    // The page sits in front, so all existing rows are renumbered by count while a view keeps its
    // place.
    _inserted(0, count);
}

bool MessageListModel::edit(const QString& id, const QString& text) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        Entry& entry = _entries[i];
        if (entry.message.id != id)
            continue;
        MessageModel edited = entry.message;
        edited.text = text;
        edited.edited = true;
        entry.message = std::move(edited);
        entry.kept = _matches(text);
        // A new serial: the row is drawn again and measured again.
        entry.serial = _nextSerial++;
        // The edit may change what the search keeps, and so the next kept row's header.
        const qsizetype next = _nextKept(i + 1);
        const qsizetype last = next < 0 ? i : next;
        // Both positions come from the rows as they were before the edit. If the search had hidden
        // the message, the first one is the place where its rows would go.
        _replaceRows(_firstRowOf(i), _firstRowOf(last + 1), i, last);
        return true;
    }
    return false;
}

bool MessageListModel::expand(const QString& id) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        Entry& entry = _entries[i];
        if (entry.message.id != id)
            continue;
        // Already whole: reported as found, without a new serial that would cost another
        // measurement.
        if (entry.expanded)
            return true;
        entry.expanded = true;
        entry.serial = _nextSerial++; // drawn and measured again
        const qsizetype row = _firstRowOf(i);
        // Neither time, sender nor search match changes here, so the next entry's rows are left
        // out of the span.
        _replaceRows(row, _firstRowOf(i + 1), i, i);
        return true;
    }
    return false;
}

bool MessageListModel::isExpanded(const QString& id) const {
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [&id](const Entry& e) { return e.message.id == id; });
    return it != _entries.end() && it->expanded;
}

bool MessageListModel::contains(const QString& id) const {
    return find(id).has_value();
}

std::optional<MessageModel> MessageListModel::find(const QString& id) const {
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [&id](const Entry& e) { return e.message.id == id; });
    return it == _entries.end() ? std::nullopt : std::optional(it->message);
}

int MessageListModel::removeAll(const QString& id) {
    int removed = 0;
    // Runs backwards: a removal shifts only entries behind it, and those have been looked at
    // already.
    for (qsizetype i = _entries.size() - 1; i >= 0; --i) {
        if (_entries[i].message.id == id) {
            _removeEntry(i);
            ++removed;
        }
    }
    return removed;
}

void MessageListModel::setSearchQuery(QString query) {
    if (query == _query)
        return;
    _query = std::move(query);
    // Entries that do not match are only flagged, so messages, find and oldest still see them and
    // clearing the query brings them back.
    for (Entry& entry : _entries)
        entry.kept = _matches(entry.message.text);
    _reset();
}

QList<MessageModel> MessageListModel::messages() const {
    QList<MessageModel> result;
    result.reserve(_entries.size());
    for (const Entry& entry : _entries)
        result.append(entry.message);
    return result;
}

const MessageModel* MessageListModel::oldest() const {
    // Points into _entries, so it holds only until the list next changes. The entry may be one the
    // search hides.
    return _entries.isEmpty() ? nullptr : &_entries.first().message;
}

const MessageModel& MessageListModel::messageAt(int row) const {
    // Works for separators too: their row carries the entry of the message below, which is how
    // dayAt finds the day.
    return _entries.at(_rows.at(row).entry).message;
}

bool MessageListModel::isExpanded(int row) const {
    return _entries.at(_rows.at(row).entry).expanded;
}

QDate MessageListModel::dayAt(int row) const {
    return local_time::dateOfDay(_entries.at(_rows.at(row).entry).day);
}

QString MessageListModel::separatorText(int row) const {
    return chat_format::dateSeparator(dayAt(row), today());
}

// Appends the rows of entries from..to, both included. previous is the last kept entry before
// them, or null at the start of the list, and is moved along. For two messages on one day and a
// third on the next the kinds are separator, message, message, separator, message.
void MessageListModel::_appendRows(QList<Row>& rows, qsizetype from, qsizetype to,
                                   const Entry*& previous) const {
    for (qsizetype i = from; i <= to; ++i) {
        const Entry& e = _entries[i];
        // A hidden entry leaves previous alone, so days and groups are judged between messages
        // that are shown next to each other.
        if (!e.kept)
            continue;
        // The separator takes the serial and entry of the message that opens the day, so the kind
        // is needed to tell the two rows apart.
        if (!previous || previous->day != e.day)
            rows.append(Row{e.serial, qint32(i), RowKind::Separator, false, false});
        const bool header =
            !previous ||
            chat_format::opensGroup(previous->message.senderId, previous->message.createdAt,
                                    e.message.senderId, e.message.createdAt);
        rows.append(Row{e.serial, qint32(i), RowKind::Message, header, e.mine});
        previous = &e;
    }
}

qsizetype MessageListModel::_firstRowOf(qsizetype entry) const {
    // Relies on the rows being in entry order. With row entries 0, 0, 1, 3, 3, entry 3 gives row
    // 3, hidden entry 2 also gives 3, and entry 4 gives 5, the end.
    const auto it = std::lower_bound(_rows.begin(), _rows.end(), entry,
                                     [](const Row& r, qsizetype e) { return r.entry < e; });
    return it - _rows.begin();
}

qsizetype MessageListModel::_nextKept(qsizetype entry) const {
    for (qsizetype i = entry; i < _entries.size(); ++i) {
        if (_entries[i].kept)
            return i;
    }
    return -1;
}

// Needed whenever entries are inserted or removed; stale numbers would point rows at the wrong
// messages and break the search in _firstRowOf.
void MessageListModel::_shiftRows(qsizetype firstRow, qsizetype delta) {
    for (qsizetype r = firstRow; r < _rows.size(); ++r)
        _rows[r].entry += delta;
}

// Replaces rows begin up to but excluding end with the rows of entries firstEntry to lastEntry,
// both included; a last below first means no new rows. _entries must already be in its new state
// and the rows behind the span renumbered.
void MessageListModel::_replaceRows(qsizetype begin, qsizetype end, qsizetype firstEntry,
                                    qsizetype lastEntry) {
    // The row before the span is the message row of the last kept entry before it.
    const Entry* previous = begin > 0 ? &_entries[_rows[begin - 1].entry] : nullptr;
    QList<Row> next;
    _appendRows(next, firstEntry, lastEntry, previous);

    // Trims the equal rows at both ends so that only the middle is signalled. With three old and
    // three new rows that differ in the second, prefix and suffix are both 1, and one row is
    // reported as changed.
    const qsizetype oldSize = end - begin;
    const qsizetype newSize = next.size();
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && _rows[begin + prefix] == next[prefix]) {
        _rows[begin + prefix] = next[prefix];
        ++prefix;
    }
    qsizetype suffix = 0;
    // The limits subtract the prefix, so no row is counted at both ends.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           _rows[end - 1 - suffix] == next[newSize - 1 - suffix]) {
        _rows[end - 1 - suffix] = next[newSize - 1 - suffix];
        ++suffix;
    }
    const qsizetype removed = oldSize - prefix - suffix;
    const qsizetype added = newSize - prefix - suffix;
    const qsizetype at = begin + prefix;
    if (removed == added) {
        // Same number of rows: those rows changed in place.
        for (qsizetype i = 0; i < added; ++i)
            _rows[at + i] = next[prefix + i];
        if (added > 0)
            Q_EMIT dataChanged(index(int(at)), index(int(at + added - 1)));
        return;
    }
    // New rows first, after the old ones, then the old ones go: a view keeping a row in
    // place always has one of them to hold on to.
    if (added > 0) {
        const qsizetype after = at + removed;
        // Positions after the old rows, inclusive at both ends as Qt expects. The rows are filled
        // in before endInsertRows, when views start to read them.
        beginInsertRows({}, int(after), int(after + added - 1));
        _rows.insert(after, added, Row{});
        for (qsizetype i = 0; i < added; ++i)
            _rows[after + i] = next[prefix + i];
        endInsertRows();
    }
    if (removed > 0) {
        // The new rows were put behind the old ones, so at still marks the first row to go.
        beginRemoveRows({}, int(at), int(at + removed - 1));
        _rows.remove(at, removed);
        endRemoveRows();
    }
}

void MessageListModel::_inserted(qsizetype at, qsizetype count) {
    const qsizetype begin = _firstRowOf(at); // rows still hold the old entry numbers
    _shiftRows(begin, count);
    // The first kept entry after the new ones may lose its separator or header.
    const qsizetype next = _nextKept(at + count);
    // With no kept entry behind the new ones, the span to replace is empty and their rows are
    // simply added at begin. Otherwise it covers the next entry's rows: a message put before the
    // first one of the same day takes over the separator above it.
    const qsizetype last = next < 0 ? at + count - 1 : next;
    const qsizetype end = next < 0 ? begin : _firstRowOf(next + 1);
    _replaceRows(begin, end, at, last);
}

void MessageListModel::_removeEntry(qsizetype at) {
    // All three values are worked out while entries and rows still agree. The renumbering below
    // changes entry numbers but not row positions, so begin and end stay valid.
    const qsizetype begin = _firstRowOf(at);
    const qsizetype next = _nextKept(at + 1);
    const qsizetype end = _firstRowOf(next < 0 ? at + 1 : next + 1);
    _entries.remove(at);
    // After entry 2 is removed, rows of entry 3 refer to 2, those of 4 to 3, and so on.
    _shiftRows(_firstRowOf(at + 1), -1);
    // The rows of the removed entry and of the next kept one become the next one's rows.
    _replaceRows(begin, end, at, next < 0 ? at - 1 : next - 1);
}

void MessageListModel::_reset() {
    beginResetModel();
    _rows.clear();
    // Room for one row per entry plus a guess of one separator for every eight: 80 entries reserve
    // 91. More separators just make the list grow.
    _rows.reserve(_entries.size() + _entries.size() / 8 + 1);
    const Entry* previous = nullptr;
    // With no entries the range is 0 to -1 and nothing is appended.
    _appendRows(_rows, 0, _entries.size() - 1, previous);
    endResetModel();
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
    // Separators are headings, not items: keyboard moves skip them.
    if (!index.isValid() || index.row() >= _rows.size() ||
        _rows.at(index.row()).kind == RowKind::Separator)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Screen readers get the same text that is displayed.
        return r.kind == RowKind::Separator ? separatorText(index.row())
                                            : messageAt(index.row()).text;
    case Qt::AccessibleDescriptionRole:
        return r.kind == RowKind::Separator
                   ? QStringLiteral("Дата")
                   : chat_format::accessibleDetails(messageAt(index.row()));
    case KindRole:
        return QVariant::fromValue(int(r.kind));
    // A separator reports the serial of the message below it, so the serial identifies a row only
    // together with its kind.
    case SerialRole:
        return QVariant::fromValue(r.serial);
    case ShowHeaderRole:
        return r.showHeader;
    case IsMineRole:
        return r.isMine;
    case MessageIdRole:
        // A separator also refers to a message but gives no id, so a search by id finds the
        // message row and not the date above it.
        return r.kind == RowKind::Message ? QVariant(messageAt(index.row()).id) : QVariant();
    default:
        return {};
    }
}
