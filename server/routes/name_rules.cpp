/*
 * Checks a text in three passes over its code points: characters that are refused outright, then
 * joiners by their neighbours, then runs of combining marks. The first failure throws and names
 * the field through `what`. The text itself is never changed, since normalization works on a copy.
 */
#include "routes/name_rules.h"

#include "http/api_error.h"

#include <QList>

namespace NameRules {

namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool isDirectionMark(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// Direction marks are matched by code point, because their Unicode category also holds the two
// joiners, which depend on their neighbours instead.
bool breaksText(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || isDirectionMark(c);
}

// Spacing marks are left out, so one of them ends a run of marks just as a letter does.
bool isMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

// Letters, marks and symbols (emoji sequences join symbols) may sit on each side of a joiner.
bool joinable(char32_t c) {
    if (c == kZwj || c == kZwnj)
        return false;
    return QChar::isLetter(c) || QChar::isMark(c) || QChar::isSymbol(c);
}

} // namespace

void check(const QString& text, const QString& what) {
    const QList<uint> points = text.toUcs4();
    for (const uint c : points) {
        if (breaksText(c)) {
            throw ApiError::badRequest(
                QStringLiteral("%1 не может содержать управляющие символы и знаки направления "
                               "текста.")
                    .arg(what));
        }
    }
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points[i] != kZwj && points[i] != kZwnj)
            continue;
        // The index tests come first and keep the neighbour lookups in range. Two joiners in a row
        // fail too, as a joiner is not joinable.
        if (i == 0 || i + 1 == points.size() || !joinable(points[i - 1]) ||
            !joinable(points[i + 1])) {
            throw ApiError::badRequest(
                QStringLiteral("%1 не может содержать невидимый соединитель вне слова.").arg(what));
        }
    }
    // Composed first, so that a letter typed as base plus accent counts as one character.
    int marks = 0;
    for (const uint c : text.normalized(QString::NormalizationForm_C).toUcs4()) {
        // A base letter with three marks that do not compose counts 0, 1, 2, 3 and is refused at
        // the third.
        marks = isMark(c) ? marks + 1 : 0;
        if (marks > kMaxMarksPerCharacter) {
            throw ApiError::badRequest(
                QStringLiteral("%1: не больше %2 надстрочных или подстрочных знаков на символ.")
                    .arg(what)
                    .arg(kMaxMarksPerCharacter));
        }
    }
}

} // namespace NameRules
