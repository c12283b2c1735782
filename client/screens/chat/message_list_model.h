#pragma once

#include "models/message_model.h"
#include "services/listed_messages.h"

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The messages of one conversation, kept oldest first, and the rows the list shows for
// them: a date separator before the first message of each day, then the message.
// Separators and group headers are worked out on the messages the search keeps.
//
// A change rebuilds only the rows around the messages it touches and publishes only the
// rows that differ, so a new message among 50,000 costs a few rows, not 50,000.
// Times stay UTC milliseconds; each message's local day is worked out once, with the
// cached zone offset.
class MessageListModel : public QAbstractListModel, public ListedMessages {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        SerialRole,                  // quint64: changes whenever the drawn message changes
        ShowHeaderRole,              // bool
        IsMineRole,                  // bool
        MessageIdRole,               // QString; none on a separator
    };
    enum class RowKind : quint8 { Separator, Message };

    // Small: one per message and one per day.
    struct Row {
        quint64 serial; // the message's serial (for a separator: the next message's)
        qint32 entry;   // index into the stored messages
        RowKind kind;
        bool showHeader;
        bool isMine;
        bool operator==(const Row& o) const {
            return kind == o.kind && serial == o.serial && showHeader == o.showHeader &&
                   isMine == o.isMine;
        }
    };

    explicit MessageListModel(QObject* parent = nullptr);

    void setMyId(QString myId);
    // The source of "today" for the separators; the system clock by default.
    void setClock(Clock clock);
    QDate today() const;

    // Replaces every message; sorted oldest first (equal times keep their order).
    void replaceAll(QList<MessageModel> messages);
    // Adds one message after every message with the same or an earlier time.
    void add(MessageModel message);
    // Adds a page of older messages (oldest first) before every message listed; a page
    // that is not older than the list is merged in by time.
    void addOlder(QList<MessageModel> older);
    // The first message with `id` gets `text` and the edited mark. False when none has it.
    bool edit(const QString& id, const QString& text);
    // The first message with `id` shows its whole text from now on, however long.
    bool expand(const QString& id);
    bool isExpanded(const QString& id) const;
    bool contains(const QString& id) const override;
    // The first message with `id`.
    std::optional<MessageModel> find(const QString& id) const;
    // Removes every message with `id`; returns how many went.
    int removeAll(const QString& id);
    // Keeps only the messages whose lower-cased text contains `query` (already lower-cased).
    void setSearchQuery(QString query);

    QList<MessageModel> messages() const override;
    qsizetype messageCount() const { return _entries.size(); }
    const MessageModel* oldest() const override;

    const Row& row(int index) const { return _rows.at(index); }
    const MessageModel& messageAt(int row) const;
    bool isExpanded(int row) const;
    QDate dayAt(int row) const;
    QString separatorText(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        MessageModel message;
        quint64 serial;
        qint32 day; // local calendar day number
        bool mine;
        bool kept; // by the search; worked out once, as scans for the next kept one are many
        bool expanded = false;
    };

    Entry _entry(MessageModel message);
    bool _matches(const QString& text) const;
    // Appends the rows of the kept entries in [from, to] to `rows`, after `previous`.
    void _appendRows(QList<Row>& rows, qsizetype from, qsizetype to, const Entry*& previous) const;
    // The first row whose entry is `entry` or later.
    qsizetype _firstRowOf(qsizetype entry) const;
    // The first kept entry at or after `entry`, or -1.
    qsizetype _nextKept(qsizetype entry) const;
    // Moves the entry index of the rows from `firstRow` on by `delta`.
    void _shiftRows(qsizetype firstRow, qsizetype delta);
    // Rebuilds the rows [begin, end) as the rows of the entries [firstEntry, lastEntry],
    // publishing only the rows that differ.
    void _replaceRows(qsizetype begin, qsizetype end, qsizetype firstEntry, qsizetype lastEntry);
    // After `count` entries were inserted at `at`.
    void _inserted(qsizetype at, qsizetype count);
    void _removeEntry(qsizetype at);
    void _reset();

    QList<Entry> _entries;
    QList<Row> _rows;
    QString _myId;
    QString _query;
    Clock _clock;
    quint64 _nextSerial = 1;
};
