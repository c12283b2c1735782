#pragma once

#include "models/message_model.h"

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
// Changes publish only the rows that differ, so a new message among 50,000 does not
// make the view lay out every row again.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        SerialRole,                  // quint64: changes whenever the drawn message changes
        ShowHeaderRole,              // bool
        IsMineRole,                  // bool
    };
    enum class RowKind { Separator, Message };

    struct Row {
        RowKind kind;
        qsizetype entry; // index into the stored messages
        quint64 serial;  // the message's serial (for a separator: the next message's)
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
    // The first message with `id` gets `text` and the edited mark. False when none has it.
    bool edit(const QString& id, const QString& text);
    bool contains(const QString& id) const;
    // The first message with `id`.
    std::optional<MessageModel> find(const QString& id) const;
    // Removes every message with `id`; returns how many went.
    int removeAll(const QString& id);
    // Keeps only the messages whose lower-cased text contains `query` (already lower-cased).
    void setSearchQuery(QString query);

    QList<MessageModel> messages() const;
    qsizetype messageCount() const { return _entries.size(); }

    const Row& row(int index) const { return _rows.at(index); }
    const MessageModel& messageAt(int row) const;
    QDate dayAt(int row) const;
    QString separatorText(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        MessageModel message;
        qint64 ms;
        QDate day;
        quint64 serial;
    };

    Entry _entry(MessageModel message);
    QList<Row> _buildRows() const;
    // Publishes `next` as the common prefix and suffix of the old rows plus the changed middle.
    void _publish(QList<Row> next);
    void _reset();

    QList<Entry> _entries;
    QList<Row> _rows;
    QString _myId;
    QString _query;
    Clock _clock;
    quint64 _nextSerial = 1;
};
