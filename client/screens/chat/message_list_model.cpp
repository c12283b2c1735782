#include "screens/chat/message_list_model.h"

#include "utils/chat_format.h"

#include <algorithm>

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent), _clock([] { return QDateTime::currentDateTime(); }) {}

void MessageListModel::setMyId(QString myId) {
    _myId = std::move(myId);
    _reset();
}

void MessageListModel::setClock(Clock clock) {
    _clock = std::move(clock);
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole});
}

QDate MessageListModel::today() const {
    return _clock().date();
}

MessageListModel::Entry MessageListModel::_entry(MessageModel message) {
    const qint64 ms = message.createdAt.toMSecsSinceEpoch();
    const QDate day = message.createdAt.date();
    return Entry{std::move(message), ms, day, _nextSerial++};
}

void MessageListModel::replaceAll(QList<MessageModel> messages) {
    QList<Entry> entries;
    entries.reserve(messages.size());
    for (MessageModel& message : messages)
        entries.append(_entry(std::move(message)));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.ms < b.ms; });
    _entries = std::move(entries);
    _reset();
}

void MessageListModel::add(MessageModel message) {
    Entry entry = _entry(std::move(message));
    // Same place as appending and then sorting stably.
    const auto at = std::upper_bound(_entries.begin(), _entries.end(), entry.ms,
                                     [](qint64 ms, const Entry& e) { return ms < e.ms; });
    _entries.insert(at, std::move(entry));
    _publish(_buildRows());
}

bool MessageListModel::edit(const QString& id, const QString& text) {
    for (Entry& entry : _entries) {
        if (entry.message.id != id)
            continue;
        MessageModel edited = entry.message;
        edited.text = text;
        edited.edited = true;
        entry.message = std::move(edited);
        // A new serial: the row is drawn again and measured again.
        entry.serial = _nextSerial++;
        _publish(_buildRows());
        return true;
    }
    return false;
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
    const qsizetype removed = _entries.removeIf([&](const Entry& e) { return e.message.id == id; });
    if (removed > 0)
        _publish(_buildRows());
    return int(removed);
}

void MessageListModel::setSearchQuery(QString query) {
    if (query == _query)
        return;
    _query = std::move(query);
    _reset();
}

QList<MessageModel> MessageListModel::messages() const {
    QList<MessageModel> result;
    result.reserve(_entries.size());
    for (const Entry& entry : _entries)
        result.append(entry.message);
    return result;
}

const MessageModel& MessageListModel::messageAt(int row) const {
    return _entries.at(_rows.at(row).entry).message;
}

QDate MessageListModel::dayAt(int row) const {
    return _entries.at(_rows.at(row).entry).day;
}

QString MessageListModel::separatorText(int row) const {
    return chat_format::dateSeparator(dayAt(row), today());
}

QList<MessageListModel::Row> MessageListModel::_buildRows() const {
    QList<Row> rows;
    rows.reserve(_entries.size() + _entries.size() / 8 + 1);
    const Entry* previous = nullptr;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry& e = _entries[i];
        if (!_query.isEmpty() && !e.message.text.toLower().contains(_query))
            continue;
        if (!previous || previous->day != e.day)
            rows.append(Row{RowKind::Separator, i, e.serial, false, false});
        const bool header =
            !previous || chat_format::opensGroup(previous->message.senderId, previous->ms,
                                                 e.message.senderId, e.ms);
        rows.append(Row{RowKind::Message, i, e.serial, header, e.message.senderId == _myId});
        previous = &e;
    }
    return rows;
}

void MessageListModel::_publish(QList<Row> next) {
    const qsizetype oldSize = _rows.size();
    const qsizetype newSize = next.size();
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && _rows[prefix] == next[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           _rows[oldSize - 1 - suffix] == next[newSize - 1 - suffix])
        ++suffix;
    const qsizetype removed = oldSize - prefix - suffix;
    const qsizetype added = newSize - prefix - suffix;

    if (removed > 0) {
        beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
        // The rows in between already point at the current messages.
        QList<Row> kept = next.mid(0, prefix);
        kept.append(next.mid(prefix + added));
        _rows = std::move(kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows({}, int(prefix), int(prefix + added - 1));
        _rows = std::move(next);
        endInsertRows();
    } else {
        _rows = std::move(next);
    }
}

void MessageListModel::_reset() {
    beginResetModel();
    _rows = _buildRows();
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
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return r.kind == RowKind::Separator ? separatorText(index.row())
                                            : messageAt(index.row()).text;
    case Qt::AccessibleDescriptionRole:
        return r.kind == RowKind::Separator
                   ? QStringLiteral("Дата")
                   : chat_format::accessibleDetails(messageAt(index.row()));
    case KindRole:
        return QVariant::fromValue(int(r.kind));
    case SerialRole:
        return QVariant::fromValue(r.serial);
    case ShowHeaderRole:
        return r.showHeader;
    case IsMineRole:
        return r.isMine;
    default:
        return {};
    }
}
