/*
 * Checks that the small row changes MessageListModel publishes add up to the same rows as a full
 * rebuild. describe() turns a model into a list of strings, and Mirror keeps such a list up to
 * date from the model's signals alone. The random test compares both with a freshly built model
 * after every step, while two smaller tests pin the rows published for one new message and the id
 * each row reports.
 */
#include "screens/chat/message_list_model.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Built in the machine's local time zone. The test times are offsets from this moment, so its
// absolute value does not matter.
const qint64 kStart = QDateTime(QDate(2024, 3, 1), QTime(9, 0)).toMSecsSinceEpoch();

// The number must be unique within a test, since edits and removals go by id. It is also part of
// the text, so a search for "1" matches messages 1, 10 and 21 but not 20.
MessageModel message(int n, qint64 ms, const QString& sender) {
    MessageModel m;
    m.id = QStringLiteral("m%1").arg(n);
    m.senderId = sender;
    m.senderName = sender;
    m.text = QStringLiteral("текст %1").arg(n);
    m.createdAt = ms;
    return m;
}

// "kind|text|header|mine" for every row, as the model reports it now.
QStringList describe(const MessageListModel& model) {
    // A message row reads like "msg|текст 1|1|0": header shown, not mine. Separators go through
    // the same format, with their own text.
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const MessageListModel::Row& r = model.row(i);
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(r.kind == MessageListModel::RowKind::Separator ? "sep" : "msg")
                    .arg(model.data(model.index(i)).toString())
                    .arg(r.showHeader)
                    .arg(r.isMine);
    }
    return rows;
}

// The rows a view would hold if it applied only the changes the model published.
struct Mirror {
    // The handlers below capture this, so a Mirror must stay at one address and the model must not
    // change after the Mirror is gone.
    const MessageListModel& model;
    QStringList rows;

    explicit Mirror(MessageListModel& m) : model(m), rows(describe(m)) {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m,
                         [this](const QModelIndex&, int first, int last) {
                             // rowsInserted comes after the model has changed, so the new rows can
                             // be read at their final places. Inserting them in ascending order
                             // puts each one at its own index.
                             const QStringList now = describe(model);
                             for (int i = first; i <= last; ++i)
                                 rows.insert(i, now[i]);
                         });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m,
                         [this](const QModelIndex&, int first, int last) {
                             // Both ends are included: first 3 and last 5 mean three rows.
                             rows.remove(first, last - first + 1);
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &m,
                         [this](const QModelIndex& tl, const QModelIndex& br) {
                             // Only the announced rows are refreshed. If a neighbour's header
                             // changes without a signal, the mirror keeps the old row and the
                             // comparison fails.
                             const QStringList now = describe(model);
                             for (int i = tl.row(); i <= br.row(); ++i)
                                 rows[i] = now[i];
                         });
        // A reset rereads everything and so always brings the mirror into line. That is why
        // newMessagePublishesOnlyItsRows() counts resets separately.
        QObject::connect(&m, &QAbstractItemModel::modelReset, &m,
                         [this] { rows = describe(model); });
    }
};

} // namespace

class TestMessageListModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Random changes, each published as the few rows it touches, must leave exactly the
    // rows a model built afresh from the same messages has; with and without a search.
    void changesMatchAFreshBuild_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<quint32>("seed");
        // Fixed seeds repeat the same sequence of changes on each run, so a failing row can be
        // replayed.
        for (quint32 seed : {1u, 2u, 3u}) {
            QTest::addRow("all, seed %u", seed) << QString() << seed;
            QTest::addRow("search, seed %u", seed) << QStringLiteral("1") << seed;
        }
    }
    void changesMatchAFreshBuild() {
        QFETCH(QString, query);
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        MessageListModel model;
        // Checks the general contract of item models on every signal and fails the test when it is
        // broken.
        QAbstractItemModelTester tester(&model);
        model.setMyId(QStringLiteral("me"));
        model.setSearchQuery(query);
        QList<MessageModel> first;
        int next = 0;
        // Hours apart now and then, so days and groups begin and end.
        qint64 ms = kStart;
        for (; next < 60; ++next) {
            // Either a minute or seven hours passes between two messages.
            ms += random.bounded(2) ? 60'000 : 7 * 3'600'000;
            first << message(next, ms, random.bounded(3) ? "me" : "vera");
        }
        model.replaceAll(first);
        Mirror mirror(model);

        for (int step = 0; step < 300; ++step) {
            const int count = int(model.messageCount());
            switch (random.bounded(5)) {
            case 0: // a new message somewhere in time, often the newest
                // Any full hour of the five days from kStart, so the message may land before,
                // between or after the existing ones.
                model.add(message(next++, kStart + qint64(random.bounded(120)) * 3'600'000,
                                  random.bounded(2) ? "me" : "vera"));
                break;
            case 1:
                if (count > 0) {
                    const int n = random.bounded(count);
                    // Under the search for "1" the first text matches and the second does not, so
                    // an edit can bring a message into the visible rows or take it out.
                    model.edit(model.messages()[n].id, random.bounded(2)
                                                           ? QStringLiteral("правка 1")
                                                           : QStringLiteral("правка"));
                }
                break;
            case 2:
                if (count > 0)
                    model.removeAll(model.messages()[random.bounded(count)].id);
                break;
            case 3: { // a page of older messages
                const qint64 oldest = count > 0 ? model.oldest()->createdAt : kStart;
                QList<MessageModel> page;
                // Messages are made from newer to older and prepended, so the page runs oldest
                // first: two of them lie 10 and 5 minutes before the oldest known one. A page
                // holds one to four.
                for (int i = 0; i < 1 + int(random.bounded(4)); ++i)
                    page.prepend(message(next++, oldest - (i + 1) * 5 * 60'000, "vera"));
                model.addOlder(page);
                break;
            }
            default: // a message with the same time as another one
                if (count > 0)
                    model.add(
                        message(next++, model.messages()[random.bounded(count)].createdAt, "vera"));
            }
            MessageListModel fresh;
            fresh.setMyId(QStringLiteral("me"));
            fresh.setSearchQuery(query);
            fresh.replaceAll(model.messages());
            const QStringList expected = describe(fresh);
            // A failure here means the model's own rows are wrong; a failure on the next line
            // alone means the rows are right but the signals did not describe them.
            QCOMPARE(describe(model), expected);
            QCOMPARE(mirror.rows, expected);
        }
    }

    // A new message among many is published as the rows it adds, not as a reset.
    void newMessagePublishesOnlyItsRows() {
        MessageListModel model;
        QList<MessageModel> many;
        for (int i = 0; i < 5000; ++i)
            many << message(i, kStart + i * 60'000, "vera");
        model.replaceAll(many);
        int resets = 0;
        QList<int> inserted;
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) { inserted << first << last; });
        const int rows = model.rowCount();
        model.add(message(9999, kStart + 5000 * 60'000, "me"));
        QCOMPARE(resets, 0);
        // A single row at the old end: the message comes a minute after the last one, on the same
        // day, so no separator is added. Its header shows because the sender is different.
        QCOMPARE(inserted, (QList<int>{rows, rows}));
        QVERIFY(model.row(rows).showHeader);
    }

    // A view names the message under a press by its id, with no knowledge of the model.
    void rowsNameTheirMessage() {
        MessageListModel model;
        // The second message is exactly 24 hours later, so each one starts a day with its own
        // separator, which makes four rows.
        model.replaceAll({message(1, kStart, "vera"), message(2, kStart + 86'400'000, "me")});
        QStringList ids;
        for (int i = 0; i < model.rowCount(); ++i) {
            // A separator belongs to no message and returns an invalid QVariant, written here as
            // "-".
            const QVariant id = model.index(i).data(MessageListModel::MessageIdRole);
            ids << (id.isValid() ? id.toString() : QStringLiteral("-"));
        }
        QCOMPARE(ids, (QStringList{"-", "m1", "-", "m2"}));
    }
};

// The model needs no window, so a QCoreApplication is enough and no display is required.
QTEST_GUILESS_MAIN(TestMessageListModel)
#include "tst_message_list_model.moc"
