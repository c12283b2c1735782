// The tray icon as a desktop's tray sees it: a status-notifier watcher of the test's own
// on a private session bus, which the toolkit's tray icon registers with and whose host
// reads the icon's pixels and clicks it over the bus.
#include "app/app_setup.h"
#include "app/vesk_app.h"
#include "services/auth_service.h"
#include "support/client_fixture.h"
#include "support/private_bus.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// The desktop's side. It lives on a thread of its own: the toolkit asks it questions
// with blocking calls from the window's thread.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return {}; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { Q_EMIT itemRegistered(service); }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void itemRegistered(const QString& service);
};

// The picture of the largest size at most `size` in an icon pixmap list, a(iiay) with
// ARGB32 pixels in network byte order.
QImage pictureOf(const QDBusArgument& list, int size) {
    QImage best;
    list.beginArray();
    while (!list.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        list.beginStructure();
        list >> width >> height >> bytes;
        list.endStructure();
        if (width > size || width < best.width() || bytes.size() < qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, p += 4)
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
        }
        best = image;
    }
    list.endArray();
    return best;
}

// The labels and ids of a menu layout's entries, (ia{sv}av) with the entries as
// variants, depth first.
void readLayout(const QDBusArgument& node, QList<QPair<int, QString>>& entries) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    const QString label = properties.value(QStringLiteral("label")).toString();
    if (!label.isEmpty())
        entries.append({id, label});
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        readLayout(child.variant().value<QDBusArgument>(), entries);
    }
    node.endArray();
    node.endStructure();
}

bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 24 && qAbs(a.green() - b.green()) <= 24 &&
           qAbs(a.blue() - b.blue()) <= 24;
}

} // namespace

class TestTrayHost : public QObject {
    Q_OBJECT
public:
    explicit TestTrayHost(QString address) : _address(std::move(address)) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void trayShowsTheCountAndItsClicksRaiseTheWindow();

private:
    // A property of the tray's item, read without blocking this thread.
    std::optional<QVariant> itemProperty(const QString& name);
    // A call to the tray's item or its menu, waited for without blocking this thread.
    QDBusMessage call(const QDBusMessage& message);

    QString _address;
    std::optional<QDBusConnection> _host;
    QThread _desktop;
    Watcher* _watcher = nullptr;
    QString _item;
};

void TestTrayHost::initTestCase() {
    setupApplication();
    _host = QDBusConnection::connectToBus(_address, QStringLiteral("tray-host"));
    QVERIFY(_host->isConnected());
    _watcher = new Watcher;
    _watcher->moveToThread(&_desktop);
    connect(&_desktop, &QThread::finished, _watcher, &QObject::deleteLater);
    connect(_watcher, &Watcher::itemRegistered, this, [this](const QString& s) { _item = s; });
    _desktop.start();
    // Registered from its own thread, where the bus delivers its calls.
    bool registered = false;
    QMetaObject::invokeMethod(
        _watcher,
        [&] {
            registered = _host->registerObject(QStringLiteral("/StatusNotifierWatcher"), _watcher,
                                               QDBusConnection::ExportAllSlots |
                                                   QDBusConnection::ExportAllProperties |
                                                   QDBusConnection::ExportAllSignals) &&
                         _host->registerService(kWatcher);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(registered);
}

void TestTrayHost::cleanupTestCase() {
    _desktop.quit();
    _desktop.wait();
}

QDBusMessage TestTrayHost::call(const QDBusMessage& message) {
    QDBusPendingCall pending = _host->asyncCall(message);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }))
        return {};
    return pending.reply();
}

std::optional<QVariant> TestTrayHost::itemProperty(const QString& name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(_item, kItemPath, "org.freedesktop.DBus.Properties", "Get");
    get << kItemInterface << name;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

void TestTrayHost::trayShowsTheCountAndItsClicksRaiseTheWindow() {
    ServiceFixture service;
    service.fake.onJson("GET", "/api/users/me", 200, R"({"user":{"id":"m5","name":"misha"}})");
    AuthService auth(service.api);
    QCoro::waitFor(auth.init());
    VeskApp root(auth);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    // The toolkit's tray icon has found the desktop's tray and registered with it.
    QTRY_VERIFY(!_item.isEmpty());

    const QPoint badge(28, 28); // inside the badge at 32 pixels
    const QColor red(0xEF4444);
    auto picture = [&] {
        const std::optional<QVariant> pixmaps = itemProperty(QStringLiteral("IconPixmap"));
        return pixmaps ? pictureOf(pixmaps->value<QDBusArgument>(), 32) : QImage();
    };
    QImage shown = picture();
    QCOMPARE(shown.size(), QSize(32, 32));
    QVERIFY(!near(shown.pixelColor(badge), red));

    root.setUnreadTotal(7);
    QTRY_VERIFY((shown = picture(), !shown.isNull() && near(shown.pixelColor(badge), red)));
    const QImage seven = shown;
    root.setUnreadTotal(8);
    QTRY_VERIFY((shown = picture(), !shown.isNull() && shown != seven));
    QVERIFY(near(shown.pixelColor(badge), red));
    root.setUnreadTotal(0);
    QTRY_VERIFY((shown = picture(), !shown.isNull() && !near(shown.pixelColor(badge), red)));

    // The user is in another window and clicks the tray icon.
    QWidget elsewhere;
    elsewhere.resize(200, 200);
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QTRY_VERIFY(!root.isActiveWindow());
    QDBusMessage click =
        QDBusMessage::createMethodCall(_item, kItemPath, kItemInterface, "Activate");
    click << 0 << 0;
    _host->asyncCall(click);
    QTRY_VERIFY(root.isActiveWindow());

    // Its menu, as the tray lists it, and "Открыть" chosen there.
    const std::optional<QVariant> menuPath = itemProperty(QStringLiteral("Menu"));
    QVERIFY(menuPath);
    const QString menu = menuPath->value<QDBusObjectPath>().path();
    QDBusMessage getLayout = QDBusMessage::createMethodCall(
        _item, menu, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = call(getLayout);
    QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
    QList<QPair<int, QString>> entries;
    readLayout(layout.arguments().at(1).value<QDBusArgument>(), entries);
    QStringList labels;
    for (const auto& entry : entries)
        labels << entry.second;
    QCOMPARE(labels, (QStringList{"Открыть", "Выйти"}));
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QTRY_VERIFY(!root.isActiveWindow());
    QDBusMessage clicked = QDBusMessage::createMethodCall(
        _item, menu, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    clicked << entries.at(0).first << QStringLiteral("clicked")
            << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    _host->asyncCall(clicked);
    QTRY_VERIFY(root.isActiveWindow());
}

int main(int argc, char** argv) {
    return runOnPrivateSessionBus<TestTrayHost>(argc, argv);
}

#include "tst_tray_host.moc"
