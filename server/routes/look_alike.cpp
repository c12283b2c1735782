/*
 * Reduces a name to a key for comparing, not for showing. The name is normalized, case-folded and
 * stripped of extra spaces, then each character is dropped if invisible or replaced by its Latin
 * twin.
 */
#include "routes/look_alike.h"

#include <QHash>

namespace LookAlike {

namespace {

// Case-folded letters of other scripts drawn like a Latin letter in at least one case.
const QHash<char32_t, char32_t>& latinTwins() {
    // Keys are lower case because the lookup follows case folding. Some pairs match only as
    // capitals: Cyrillic в becomes b because В looks like B.
    static const QHash<char32_t, char32_t> twins = {
        // Cyrillic
        {U'а', U'a'},
        {U'в', U'b'},
        {U'е', U'e'},
        {U'к', U'k'},
        {U'м', U'm'},
        {U'н', U'h'},
        {U'о', U'o'},
        {U'р', U'p'},
        {U'с', U'c'},
        {U'т', U't'},
        {U'у', U'y'},
        {U'х', U'x'},
        {U'ѕ', U's'},
        {U'і', U'i'},
        {U'ј', U'j'},
        {U'һ', U'h'},
        {U'ԁ', U'd'},
        {U'ԛ', U'q'},
        {U'ԝ', U'w'},
        // Greek
        {U'α', U'a'},
        {U'β', U'b'},
        {U'ε', U'e'},
        {U'ζ', U'z'},
        {U'η', U'h'},
        {U'ι', U'i'},
        {U'κ', U'k'},
        {U'μ', U'm'},
        {U'ν', U'n'},
        {U'ο', U'o'},
        {U'ρ', U'p'},
        {U'τ', U't'},
        {U'υ', U'y'},
        {U'χ', U'x'},
    };
    return twins;
}

bool isInvisible(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

} // namespace

QString key(const QString& name) {
    // Compatibility forms are resolved first, so full-width letters become plain ones before
    // folding.
    const QString folded =
        name.normalized(QString::NormalizationForm_KC).toCaseFolded().simplified();
    QString out;
    out.reserve(folded.size());
    // Works on whole code points, since the variation selectors from U+E0100 would otherwise be
    // split into surrogate pairs.
    for (const char32_t c : folded.toUcs4()) {
        if (isInvisible(c))
            continue;
        // A character without a twin stands for itself; Cyrillic "Сом" ends up as Latin "com".
        const char32_t shown = latinTwins().value(c, c);
        out.append(QString::fromUcs4(&shown, 1));
    }
    return out;
}

} // namespace LookAlike
