#pragma once

#include <QString>

// What a name shown to other people may hold: no controls or direction marks, no joiner
// outside a word, a bounded stack of marks on each character. Refusals are ApiError 400.
namespace NameRules {

constexpr int kMaxMarksPerCharacter = 2;

// `what` names the field in the error ("Имя", "Никнейм").
void check(const QString& text, const QString& what);

} // namespace NameRules
