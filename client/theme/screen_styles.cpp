/*
 * Builds the part of the application style sheet that dresses the screens' own widgets, as one
 * string made from a palette. Each block of rules is a template with its colours written as
 * {name}; a helper swaps the names for #aarrggbb values, so Qt receives plain style-sheet text.
 * Three blocks are joined: text buttons by tone, the voice page, and the remaining widgets by
 * class, object name and marker property. Nothing is kept between calls, so another palette means
 * building the string again. appStyleSheet puts the result after its general rules, and some
 * clashes between the two are settled by that order.
 */
#include "theme/screen_styles.h"

#include "theme/app_theme.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"

#include <QList>
#include <QPair>

namespace {

// The rules with their colours named ({accent}) rather than numbered: easier to read
// and to extend than a long chain of arg().
QString named(QString rules, const QList<QPair<QString, QColor>>& colours) {
    // A name is searched for together with both braces, so {accent} does not touch {accentLine},
    // and the brace that opens a rule body stays as it is. The inserted values hold no braces, so
    // the order of the list does not matter. With tokens::amber given for accent, "color:
    // {accent};" becomes "color: #ffc89050;". A name used in the rules but absent from the list is
    // left in the text, where Qt cannot read it as a colour, so a new name needs an entry in the
    // list of the same call.
    for (const auto& [name, colour] : colours)
        rules.replace(QLatin1Char('{') + name + QLatin1Char('}'), cssColor(colour));
    return rules;
}

// A TextButton of each tone: its text colour, and the colour it reads in while hovered
// or focused, over a tint of that colour; focus adds a ring. Every rule carries the whole
// look, so none of the plain buttons' rules (their disabled fill) shows through.
QString textButtonRules(const Palette& p) {
    // One row per tone. The first colour is the text at rest; the second is the text under hover
    // or focus and the base of the tint and the ring. Quiet and cancel change to the full text
    // colour, while accent, muted and danger keep their colour and only gain the tint. Cancel
    // starts from a token, not a palette role, so it rests in the same grey in both themes. A tone
    // without a row gets none of these rules and looks like a plain button.
    const struct {
        const char* tone;
        QColor text;
        QColor strong;
    } tones[] = {
        {"accent", p.accent, p.accent},      {"muted", p.mutedText, p.mutedText},
        {"quiet", p.mutedText, p.textColor}, {"cancel", tokens::colour(tokens::ash), p.textColor},
        {"danger", p.errorRed, p.errorRed},
    };
    QString rules;
    for (const auto& t : tones) {
        // arg() runs first and puts the tone in all three places of %1; the colours follow by
        // name. The transparent 2px border at rest reserves the room for the ring, so focus only
        // recolours it and the button keeps its size. Hover and focus weigh the same, so the later
        // focus rule decides when both apply. The base rule also weighs as much as
        // QPushButton:disabled (one type plus one attribute or state) and wins by coming later in
        // the finished sheet, which is why these rules must stay behind the general ones.
        rules += named(QStringLiteral(R"(
TextButton[tone="%1"] {
    background: transparent; color: {text}; border: 2px solid transparent; border-radius: 8px;
    padding: 6px 10px; font-weight: 600; font-size: 14px; outline: none;
}
TextButton[tone="%1"]:hover { background: {tint}; color: {strong}; }
TextButton[tone="%1"]:focus { background: {tint}; color: {strong}; border-color: {ring}; }
)")
                           .arg(QLatin1String(t.tone)),
                       {
                           {QStringLiteral("text"), t.text},
                           {QStringLiteral("strong"), t.strong},
                           {QStringLiteral("tint"), withOpacity(t.strong, 0.12)},
                           {QStringLiteral("ring"), withOpacity(t.strong, 0.6)},
                       });
    }
    return rules;
}

// The voice page is dark whatever the theme.
QString voicePageRules() {
    // Fetched here instead of being passed in, so the page looks the same under a light theme. A
    // colour added below should come from this palette or from a token.
    const Palette dark = Palette::dark();
    // The two StatusLine rules start with #voicePage on purpose: an id outweighs the bare
    // StatusLine rule of the main block, which comes later and carries the current theme's
    // colours. Without the id a light theme would paint this line light. The error rule replaces
    // only the text colour; the panel behind it still comes from the rule before. The scroll area
    // and the entries are transparent so that the page background shows through them. The
    // participant count takes its green from a token, as no palette role is used for it.
    return named(QStringLiteral(R"(
#voicePage, #voiceBar { background: {page}; }
#voicePage QScrollArea, #voiceEntries { background: transparent; border: none; }
#voiceBar QToolButton { background: transparent; border: none; }
QLabel#voiceTitle { color: {text}; font-size: 16px; font-weight: 600; }
QLabel#voiceCount { color: {count}; font-size: 12px; }
QLabel#voiceWaiting { color: {muted}; font-size: 15px; }
QLabel#voiceCaption { color: {text}; font-size: 13px; background: transparent; }
#voicePage StatusLine { color: {muted}; background: {panel}; }
#voicePage StatusLine[tone="error"] { color: {error}; }
QFrame#voiceVolumeMenu { background: {raised}; border: 1px solid {divider}; }
QLabel#voiceVolumeCaption { color: {muted}; font-size: 12px; }
QLabel#voiceVolumePercent { color: {text}; font-size: 13px; }
)"),
                 {
                     {QStringLiteral("page"), dark.pageBackground},
                     {QStringLiteral("panel"), dark.panel},
                     {QStringLiteral("raised"), dark.raisedPanel},
                     {QStringLiteral("divider"), dark.divider},
                     {QStringLiteral("text"), dark.textColor},
                     {QStringLiteral("muted"), dark.mutedText},
                     {QStringLiteral("error"), dark.errorRed},
                     {QStringLiteral("count"), tokens::colour(tokens::voiceGreen)},
                 });
}

} // namespace

// The shades listed at the end are mostly a role at low opacity, such as accentWash, the accent at
// 12 %. They blend with whatever lies beneath, so one definition serves both themes and several
// surfaces. accentHover brightens the accent by 12 % instead.
QString screenStyleSheet(const Palette& p) {
    // A text field's frame is lit by its focused property because the keyboard focus sits in the
    // line edit inside it, where :focus on the frame would not match. That inner edit clears the
    // fill, border and padding of the general QLineEdit rule. mainButton and cropSave name
    // :disabled as well, so they keep the accent fill while disabled. The slider thumb is 18px on
    // a 4px groove, so its margin is -(18 - 4) / 2 = -7px; with focus it is 14px plus two 2px
    // borders, again 18px. Change these numbers together.
    return textButtonRules(p) + voicePageRules() +
           named(QStringLiteral(R"(
#appBar { background: {panel}; }
QLabel#appBarTitle { color: {text}; font-size: 16px; }
QFrame#overlayCard { background: {panel}; border-radius: 16px; }
QLabel#overlayTitle { color: {text}; font-size: 20px; font-weight: bold; }
QListView[plainList="true"] { background: transparent; border: none; }

QFrame#textField { background: {panel}; border: 1px solid transparent; border-radius: 12px; }
QFrame#textField[focused="true"] { border: 1px solid {accent}; }
QFrame#textField QLineEdit {
    background: transparent; border: none; padding: 0; color: {text}; font-size: 15px;
    selection-background-color: {accent}; selection-color: {onAccent};
    lineedit-password-character: 8226; lineedit-password-mask-delay: 0;
}
#loginCard { background: {panel}; border: 1px solid {accentLine}; border-radius: 16px; }
QLabel#loginTitle { color: {accent}; font-size: 32px; font-weight: 900; }
QLabel#loginSubtitle { color: {muted}; font-size: 15px; }
QPushButton#tab { border: none; border-radius: 10px; font-size: 15px; }
QPushButton#tab[tab="off"] { background: transparent; color: {muted}; }
QPushButton#tab[tab="on"] { background: {accent}; color: {onAccent}; }
QPushButton#mainButton, QPushButton#mainButton:disabled {
    background: {accent}; color: {onAccent}; border: none; border-radius: 12px;
    font-size: 16px; font-weight: bold;
}

StatusLine { color: {muted}; background: {panel}; font-size: 12px; padding: 4px 12px; }
#chatScreen, #chatInputRow { background: {page}; }
#chatTopBar { background: {panel}; border-bottom: 1px solid {divider}; }
QLabel#chatTitle { color: {text}; font-size: 16px; font-weight: 600; }
QLineEdit#chatSearch {
    background: {raised}; color: {text}; border: none; border-radius: 10px;
    padding: 6px 12px; font-size: 15px;
}
QLabel#chatEmpty { color: {muted}; font-size: 15px; }
MessageListView#chatMessages { background: {page}; border: none; }
QFrame#replyBar { background: {accentTint}; border: none; border-left: 3px solid {accent}; }
QLabel#replyName {
    color: {accent}; font-size: 13px; font-weight: 600; background: transparent; border: none;
}
QLabel#replyText { color: {muted}; font-size: 13px; background: transparent; border: none; }

QFrame#bottomSheet {
    background: {raised}; border-top-left-radius: 16px; border-top-right-radius: 16px;
}
QFrame#sheetHandle { background: {muted}; border-radius: 2px; }
QPushButton#sheetEntry {
    background: transparent; border: none; border-radius: 0; padding: 0; text-align: left;
}
QPushButton#sheetEntry[tone="plain"]:hover, QPushButton#sheetEntry[tone="plain"]:focus {
    background: {textWash};
}
QPushButton#sheetEntry[tone="danger"]:hover, QPushButton#sheetEntry[tone="danger"]:focus {
    background: {errorSheetWash};
}
QLabel#sheetEntryText { color: {text}; font-size: 15px; }
QPushButton#sheetEntry[tone="danger"] QLabel#sheetEntryText { color: {error}; }

QLabel#homeTitle { color: {accent}; font-size: 22px; font-weight: bold; }
QLabel#homeNothing { color: {muted}; font-size: 15px; }
QLabel#requestHeading { color: {accent}; font-size: 12px; font-weight: bold; }
QLabel#requestName { color: {text}; font-size: 14px; }
QPushButton#acceptRequest, QPushButton#declineRequest {
    border: none; border-radius: 6px; padding: 0 14px; font-weight: bold;
}
QPushButton#acceptRequest { background: {accent}; color: {onAccent}; }
QPushButton#declineRequest { background: {errorTint}; color: {error}; }
QPushButton#acceptRequest:focus, QPushButton#declineRequest:focus { border: 1px solid {text}; }
QLabel#channelTitle { color: {accent}; font-weight: bold; font-size: 15px; }
QLabel#channelCaption { color: {muted}; }
QPushButton#channelEntry {
    background: transparent; color: {text}; border: none; border-radius: 6px;
    margin: 0 8px; padding: 0 8px; text-align: left; font-size: 14px;
}
QPushButton#channelEntry:hover, QPushButton#channelEntry:focus { background: {accentWash}; }
QLineEdit#friendSearch {
    background: {raised}; color: {text}; border: none; border-radius: 10px;
    padding: 0 14px; font-size: 15px;
}
QLabel#friendNothing { color: {muted}; font-size: 14px; }
QLineEdit#groupName {
    background: {panel}; color: {text}; border: none; border-radius: 10px;
    padding: 0 10px; font-size: 15px;
}
QLabel#groupCaption { color: {muted}; font-size: 13px; font-weight: 600; }

QFrame#profileField { background: {panel}; border: none; border-radius: 12px; }
QFrame#profileField[look="quiet"] { background: {raised}; }
QFrame#profileField QLabel { color: {muted}; font-size: 12px; }
QFrame#profileField QLineEdit {
    background: transparent; border: none; padding: 0; color: {text}; font-size: 15px;
    font-weight: 400; selection-background-color: {accent}; selection-color: {onAccent};
}
QFrame#profileField[look="emphasised"] QLineEdit { font-size: 17px; font-weight: 600; }
QFrame#profileField[look="quiet"] QLineEdit { color: {muted}; font-size: 13px; }
QLabel#profileHint { color: {muted}; font-size: 12px; }
QDialog#cropDialog { background: {panel}; }
QLabel#cropMessage { color: {text}; font-size: 14px; }
QPushButton#cropCancel {
    background: transparent; color: {muted}; border: none; border-radius: 10px;
    padding: 10px 16px; font-size: 14px; font-weight: 600;
}
QPushButton#cropCancel:hover, QPushButton#cropCancel:focus { background: {mutedWash}; }
QPushButton#cropSave, QPushButton#cropSave:disabled {
    background: {accent}; color: {onAccent}; border: none; border-radius: 10px;
    padding: 10px 20px; font-size: 14px; font-weight: 600;
}
QPushButton#cropSave:hover, QPushButton#cropSave:focus { background: {accentHover}; }

QLabel#settingsSection { color: {muted}; }
QLabel#accountLabel { color: {muted}; font-size: 14px; }
QLabel#accountValue { color: {text}; font-size: 14px; }
QLabel#themeTitle { color: {text}; font-size: 15px; }
QLabel#themeSubtitle { color: {muted}; font-size: 12px; }
QLabel#soundCaption { color: {muted}; font-size: 13px; }
QLabel#talkTitle { color: {text}; font-size: 15px; }
QPushButton#keyChooser {
    background: {raised}; color: {text}; border: 1px solid {divider}; border-radius: 8px;
    padding: 6px 14px; font-size: 14px; min-width: 64px;
}
QPushButton#keyChooser:hover, QPushButton#keyChooser:focus { border-color: {accent}; }
QPushButton#signOut {
    background: transparent; color: {error}; border: 1px solid {error}; border-radius: 12px;
    padding: 0 16px; font-size: 15px; font-weight: 600;
}
QPushButton#signOut:hover { background: {errorWash}; }
QPushButton#signOut:focus { background: {errorWash}; border-width: 2px; }

DeviceCombo { combobox-popup: 0; }
DeviceCombo QAbstractItemView {
    background: {raised}; color: {text}; border: 1px solid {divider}; outline: none;
    padding: 4px; selection-background-color: {accentMark}; selection-color: {text};
}
DeviceCombo QAbstractItemView::item { min-height: 36px; padding: 0 8px; }
VolumeSlider { background: transparent; min-height: 32px; }
VolumeSlider::groove:horizontal, VolumeSlider::add-page:horizontal {
    height: 4px; border-radius: 2px; background: {accentMark};
}
VolumeSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: {accent}; }
VolumeSlider::handle:horizontal {
    width: 18px; height: 18px; margin: -7px 0; border-radius: 9px; background: {accent};
}
/* Focus: a ring around the thumb, the same outer size. */
VolumeSlider::handle:horizontal:focus { border: 2px solid {text}; width: 14px; height: 14px; }

QLabel#updateText { color: {muted}; font-size: 15px; }
QFrame#updateProgress { background: {raised}; border-radius: 12px; border: 1px solid {divider}; }
QFrame#updateProgress QLabel { color: {text}; font-size: 14px; }
QFrame#updateProgress QProgressBar { background: {divider}; border: none; border-radius: 3px; }
QFrame#updateProgress QProgressBar::chunk { background: {accent}; border-radius: 3px; }
)"),
                 {
                     {QStringLiteral("page"), p.pageBackground},
                     {QStringLiteral("panel"), p.panel},
                     {QStringLiteral("raised"), p.raisedPanel},
                     {QStringLiteral("text"), p.textColor},
                     {QStringLiteral("muted"), p.mutedText},
                     {QStringLiteral("mutedWash"), withOpacity(p.mutedText, 0.12)},
                     {QStringLiteral("accent"), p.accent},
                     {QStringLiteral("accentHover"), p.accent.lighter(112)},
                     {QStringLiteral("accentLine"), withOpacity(p.accent, 0.3)},
                     {QStringLiteral("accentMark"), withOpacity(p.accent, 0.25)},
                     {QStringLiteral("accentTint"), withOpacity(p.accent, 0.06)},
                     {QStringLiteral("accentWash"), withOpacity(p.accent, 0.12)},
                     {QStringLiteral("onAccent"), tokens::colour(tokens::onAccent)},
                     {QStringLiteral("divider"), p.divider},
                     {QStringLiteral("error"), p.errorRed},
                     {QStringLiteral("errorTint"), withOpacity(p.errorRed, 0.3)},
                     {QStringLiteral("errorWash"), withOpacity(p.errorRed, 0.1)},
                     {QStringLiteral("errorSheetWash"), withOpacity(p.errorRed, 0.08)},
                     {QStringLiteral("textWash"), withOpacity(p.textColor, 0.08)},
                 });
}
