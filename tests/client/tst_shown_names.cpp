// Names drawn in the lists and chat bubbles: a hostile name cannot reorder what is drawn
// beside it in the same line.

#include "models/user_model.h"
#include "screens/chat/message_list_model.h"
#include "screens/chat/message_list_view.h"
#include "services/avatar_loader.h"
#include "support/painted_text.h"
#include "widgets/shown_name.h"
#include "widgets/user_list_model.h"
#include "widgets/user_list_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

namespace {

// Long enough to be cut off in a narrow row; the tail never shows.
QString hostile(const QString& marks) {
    return marks + QStringLiteral("evil") + QString(200, QLatin1Char('w'));
}

bool isEllipsis(const QString& text) {
    return text.contains(QChar(0x2026)) || text.contains(QLatin1String("..."));
}

bool hasNameLetters(const QString& text) {
    return text.contains(QLatin1Char('w')) || text.contains(QLatin1String("evil"));
}

// The ellipsis that ends a cut-off name is drawn on its own, right of every letter of the
// name, as in any other cut-off name.
void checkEllipsisAfterName(const QList<PaintedRun>& runs) {
    qreal lastLetters = -1;
    const PaintedRun* ellipsis = nullptr;
    for (const PaintedRun& run : runs) {
        if (isEllipsis(run.text))
            ellipsis = &run;
        else if (hasNameLetters(run.text))
            lastLetters = qMax(lastLetters, run.at.x());
    }
    QVERIFY2(ellipsis, "no ellipsis drawn");
    QVERIFY2(
        !hasNameLetters(ellipsis->text),
        qPrintable(QStringLiteral("the ellipsis is drawn inside the name: ") + ellipsis->text));
    QVERIFY(lastLetters >= 0);
    QVERIFY2(ellipsis->at.x() > lastLetters, "the ellipsis is drawn before the name");
}

// What a conversation of one message from someone else paints.
QList<PaintedRun> paintedChat(const QString& senderName, const QString& text,
                              std::shared_ptr<const ReplyTo> replyTo = nullptr) {
    MessageModel message;
    message.id = QStringLiteral("m1");
    message.senderId = QStringLiteral("vera");
    message.senderName = senderName;
    message.text = text;
    message.createdAt = QDateTime::currentMSecsSinceEpoch();
    message.replyTo = std::move(replyTo);
    MessageListModel model;
    model.setMyId(QStringLiteral("me"));
    model.replaceAll({message});
    MessageListView view;
    view.setModel(&model);
    view.resize(300, 240);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return {};
    return PaintedText::of(view);
}

} // namespace

class TestShownNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostileMarks_data() {
        QTest::addColumn<QString>("marks");
        QTest::newRow("right-to-left override") << QStringLiteral("\u202E");
        QTest::newRow("right-to-left embedding") << QStringLiteral("\u202B");
        QTest::newRow("unclosed right-to-left isolate") << QStringLiteral("\u2067");
    }

    void listRow_data() { hostileMarks_data(); }
    void listRow() {
        QFETCH(QString, marks);
        UserListModel model;
        UserModel user;
        user.id = QStringLiteral("u1");
        user.name = QStringLiteral("login");
        user.username = hostile(marks);
        user.status = QStringLiteral("в сети");
        model.setUsers({user});
        AvatarLoader avatars;
        UserListView view(UserListView::Kind::Friends, &model, avatars);
        view.resize(260, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QList<PaintedRun> runs = PaintedText::of(view);
        checkEllipsisAfterName(runs);
    }

    void bubbleHeader_data() { hostileMarks_data(); }
    void bubbleHeader() {
        QFETCH(QString, marks);
        const QList<PaintedRun> runs = paintedChat(hostile(marks), QStringLiteral("привет"));
        checkEllipsisAfterName(runs);
        // The message itself is still drawn as typed.
        QVERIFY(std::any_of(runs.begin(), runs.end(), [](const PaintedRun& r) {
            return r.text.contains(QStringLiteral("привет"));
        }));
    }

    void quotedName_data() { hostileMarks_data(); }
    void quotedName() {
        QFETCH(QString, marks);
        const QList<PaintedRun> runs =
            paintedChat(QStringLiteral("Вера"), QStringLiteral("да"),
                        std::make_shared<ReplyTo>(ReplyTo{hostile(marks), QStringLiteral("ок")}));
        checkEllipsisAfterName(runs);
        const auto prefix = std::find_if(runs.begin(), runs.end(), [](const PaintedRun& r) {
            return r.text.contains(QStringLiteral("В ответ на"));
        });
        QVERIFY(prefix != runs.end());
        for (const PaintedRun& run : runs) {
            if (hasNameLetters(run.text))
                QVERIFY2(run.at.x() > prefix->at.x(), "the name is drawn before its prefix");
        }
    }

    // A name that fits is drawn whole and closed, so nothing after it falls inside.
    void shortNameIsClosed() {
        const QFontMetrics metrics(QApplication::font());
        const QString name = QStringLiteral("\u202Eabc");
        const QString shown = shownName(name, metrics, 1000);
        QCOMPARE(shown, QChar(0x2068) + name + QChar(0x2069));
    }
};

QTEST_MAIN(TestShownNames)
#include "tst_shown_names.moc"
