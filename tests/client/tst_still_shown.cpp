// A screen's "still shown" after a wait: deleted, or a page off the stack, it is not.
#include "app/navigator.h"
#include "app/still_shown.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

class TestStillShown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageIsShownWhileOnTheStack() {
        Navigator nav;
        nav.push(new QWidget);
        QPointer<QWidget> page = new QWidget;
        const StillShown before(page, nav);
        QVERIFY(!before); // not pushed yet
        nav.push(page);
        const StillShown shown(page, nav);
        QVERIFY(shown);
        nav.pop();
        // Off the stack, whether or not it is deleted yet.
        QVERIFY(!shown);
        QTRY_VERIFY(!page);
        QVERIFY(!shown);
    }

    void screenIsShownWhileItExists() {
        auto* screen = new QWidget;
        const StillShown shown(screen);
        QVERIFY(shown);
        delete screen;
        QVERIFY(!shown);
    }

    void replacedPageIsNotShown() {
        Navigator nav;
        nav.push(new QWidget);
        auto* page = new QWidget;
        nav.push(page);
        const StillShown shown(page, nav);
        nav.replaceAll(new QWidget);
        QVERIFY(!shown);
    }
};

QTEST_MAIN(TestStillShown)
#include "tst_still_shown.moc"
