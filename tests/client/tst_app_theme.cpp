/*
 * Checks the colour theme from its palette values through to the style sheet text. Data-driven
 * tests pin the palette and toolkit colours as literal ARGB numbers for both modes, so a changed
 * shade fails until its table row changes too. The later tests compare derived output, the
 * QPalette and the style sheet, mainly with the ToolkitTheme it was built from. The class has no
 * fields, so the tests pass no state to each other.
 */
#include "theme/app_theme.h"
#include "theme/stylesheet.h"
#include "theme/toolkit_theme.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// QTest runs a slot named x_data first and feeds its rows to the slot x, so the two names of a
// pair must be changed together.
class TestAppTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsDark();
    void toggleNotifiesOncePerCall();
    void paletteRoles_data();
    void paletteRoles();
    void paletteFollowsMode();
    void toolkitThemes_data();
    void toolkitThemes();
    void toolkitPaletteRoles();
    void styleSheetCarriesThemeColours_data();
    void styleSheetCarriesThemeColours();
    void cssColorKeepsAlpha();
};

void TestAppTheme::startsDark() {
    AppTheme theme;
    QVERIFY(theme.isDark());
}

void TestAppTheme::toggleNotifiesOncePerCall() {
    AppTheme theme;
    // The spy must exist before the first toggle, since it records nothing from earlier. Its count
    // adds up, so 1 and then 2 means one signal per call.
    QSignalSpy spy(&theme, &AppTheme::changed);
    theme.toggle();
    QCOMPARE(spy.count(), 1);
    QVERIFY(!theme.isDark());
    theme.toggle();
    QCOMPARE(spy.count(), 2);
    QVERIFY(theme.isDark());
}

void TestAppTheme::paletteRoles_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QRgb>("dark");
    QTest::addColumn<QRgb>("light");
    QTest::newRow("pageBackground") << "pageBackground" << 0xFF0E1015u << 0xFFF0ECE0u;
    QTest::newRow("panel") << "panel" << 0xFF1E2026u << 0xFFFAF5EAu;
    QTest::newRow("raisedPanel") << "raisedPanel" << 0xFF262830u << 0xFFF0E8D8u;
    QTest::newRow("textColor") << "textColor" << 0xFFD4CFC8u << 0xFF3A3028u;
    QTest::newRow("mutedText") << "mutedText" << 0xFF7A7A82u << 0xFF8A7A66u;
    QTest::newRow("accent") << "accent" << 0xFFC89050u << 0xFFB08840u;
    // The u suffix is needed here: 0x1FC89050 fits a signed int, and QTest rejects a streamed int
    // in a QRgb column. The top byte is alpha, so 0x1F is 31 of 255.
    QTest::newRow("divider") << "divider" << 0x1FC89050u << 0x20000000u;
    QTest::newRow("errorRed") << "errorRed" << 0xFFEF4444u << 0xFFEF4444u;
    QTest::newRow("successGreen") << "successGreen" << 0xFF4ADE80u << 0xFF4ADE80u;
}

// Finds a palette member by row name, so one test body serves all rows. An unknown name gives an
// invalid QColor, which reads as opaque black; no row expects that, so a misspelt role fails.
static QColor role(const Palette& p, const QString& name) {
    const QHash<QString, QColor> roles{
        {"pageBackground", p.pageBackground},
        {"panel", p.panel},
        {"raisedPanel", p.raisedPanel},
        {"textColor", p.textColor},
        {"mutedText", p.mutedText},
        {"accent", p.accent},
        {"divider", p.divider},
        {"errorRed", p.errorRed},
        {"successGreen", p.successGreen},
    };
    return roles.value(name);
}

void TestAppTheme::paletteRoles() {
    QFETCH(QString, role);
    QFETCH(QRgb, dark);
    QFETCH(QRgb, light);
    // QFETCH has declared a local variable called role, which hides the function, hence the
    // leading colons. rgba() is compared because rgb() would drop the divider's alpha.
    QCOMPARE(::role(Palette::dark(), role).rgba(), dark);
    QCOMPARE(::role(Palette::light(), role).rgba(), light);
}

void TestAppTheme::paletteFollowsMode() {
    AppTheme theme;
    // The accent differs between the modes (0xFFC89050 and 0xFFB08840), so it shows the switch.
    // errorRed is the same in both and could not.
    QCOMPARE(theme.palette().accent.rgba(), Palette::dark().accent.rgba());
    theme.toggle();
    QCOMPARE(theme.palette().accent.rgba(), Palette::light().accent.rgba());
    QCOMPARE(theme.palette().pageBackground.rgba(), 0xFFF0ECE0u);
}

void TestAppTheme::toolkitThemes_data() {
    QTest::addColumn<bool>("dark");
    // Values are matched by position with the list in toolkitThemes(), so a new role needs the
    // same index in both rows and in that list.
    QTest::addColumn<QList<QRgb>>("expected");
    // primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface,
    // background, onBackground, screen, app bar, app bar text, input fill, hint, card, divider
    QTest::newRow("light") << false << QList<QRgb>{0xFFC89050, 0xFFFFFFFF, 0xFFA07040, 0xFF000000,
                                                   0xFFB00020, 0xFFFFFFFF, 0xFFF0ECE0, 0xFF000000,
                                                   0xFFFFFFFF, 0xFF000000, 0xFFF0ECE0, 0xFFFAF5EA,
                                                   0xFF3A3028, 0xFFFAF5EA, 0xFF8A7A66, 0xFFFAF5EA,
                                                   0x20000000};
    // Primary is 0xFFC89050 in both rows. In the light theme it therefore differs from the light
    // palette's accent, 0xFFB08840.
    QTest::newRow("dark") << true
                          << QList<QRgb>{0xFFC89050, 0xFF000000, 0xFFA07040, 0xFF000000, 0xFFCF6679,
                                         0xFF000000, 0xFF0E1015, 0xFFFFFFFF, 0xFF121212, 0xFFFFFFFF,
                                         0xFF0E1015, 0xFF1E2026, 0xFFD4CFC8, 0xFF1E2026, 0xFF7A7A82,
                                         0xFF1E2026, 0x1FC89050};
}

void TestAppTheme::toolkitThemes() {
    QFETCH(bool, dark);
    QFETCH(QList<QRgb>, expected);
    const ToolkitTheme t = ToolkitTheme::forMode(dark);
    QCOMPARE(t.isDark, dark);
    const QList<QColor> actual{t.primary,
                               t.onPrimary,
                               t.secondary,
                               t.onSecondary,
                               t.error,
                               t.onError,
                               t.surface,
                               t.onSurface,
                               t.background,
                               t.onBackground,
                               t.screenBackground,
                               t.appBarBackground,
                               t.appBarForeground,
                               t.inputFill,
                               t.inputHint,
                               t.card,
                               t.divider};
    // QCOMPARE leaves the function on failure, so the loop below cannot index past the shorter
    // list.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i)
        QCOMPARE(actual[i].rgba(), expected[i]);
    QCOMPARE(t.appBarTitleSize, 16);
    // Bottom sheets: the toolkit default in the light theme, raised panel in the dark one.
    QCOMPARE(t.bottomSheet.has_value(), dark);
    // The optional is empty in the light theme, and dereferencing it there would be undefined
    // behaviour.
    if (dark)
        QCOMPARE(t.bottomSheet->rgba(), 0xFF262830u);
}

void TestAppTheme::toolkitPaletteRoles() {
    for (bool dark : {false, true}) {
        const ToolkitTheme t = ToolkitTheme::forMode(dark);
        const QPalette p = t.palette();
        QCOMPARE(p.color(QPalette::Window), t.screenBackground);
        QCOMPARE(p.color(QPalette::Base), t.inputFill);
        QCOMPARE(p.color(QPalette::PlaceholderText), t.inputHint);
        QCOMPARE(p.color(QPalette::Highlight), t.primary);
        QCOMPARE(p.color(QPalette::HighlightedText), t.onPrimary);
        QCOMPARE(p.color(QPalette::Text), t.onSurface);
    }
}

void TestAppTheme::styleSheetCarriesThemeColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestAppTheme::styleSheetCarriesThemeColours() {
    QFETCH(bool, dark);
    const ToolkitTheme t = ToolkitTheme::forMode(dark);
    const QString sheet = appStyleSheet(t);
    // A percent sign before a digit is how an unfilled QString::arg() placeholder looks, so a
    // match means too few arguments were supplied.
    QVERIFY(!sheet.contains(QRegularExpression("%\\d")));
    for (const QColor& c : {t.screenBackground, t.appBarBackground, t.appBarForeground, t.card,
                            t.divider, t.inputFill, t.primary})
        QVERIFY2(sheet.contains(cssColor(c)), qPrintable(cssColor(c)));
    // This is the appBarTitleSize of 16 that toolkitThemes() checks.
    QVERIFY(sheet.contains(QStringLiteral("font-size: 16px")));
    if (dark)
        QVERIFY(sheet.contains(QStringLiteral("#ff262830")));
}

void TestAppTheme::cssColorKeepsAlpha() {
    // The alpha byte comes first, in Qt's #AARRGGBB order. fromRgba() is needed because the QColor
    // constructor taking a QRgb ignores alpha.
    QCOMPARE(cssColor(QColor::fromRgba(0x1FC89050)), QStringLiteral("#1fc89050"));
    // 0.85 * 255 is 216.75, so 217 is the rounded result; cutting off the fraction would give 216.
    QCOMPARE(withOpacity(QColor::fromRgba(0xFFEF4444), 0.85).alpha(), 217);
}

QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
