#pragma once

#include "widgets/overlay_dialog.h"
#include "widgets/text_button.h"

// The two answers of a ConfirmDialog.
struct ConfirmAnswers {
    QString no = QStringLiteral("Нет");
    QString yes = QStringLiteral("Да");
    TextButton::Tone noTone = TextButton::Tone::Quiet;
};

// A yes/no question ("Удалить из друзей?" with "Нет" and "Да"): the answer false or true,
// none when it was dismissed by a click outside or Escape.
class ConfirmDialog : public OverlayDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* window, AppTheme& theme, const QString& title,
                  ConfirmAnswers answers = {});

    // Opens a dialog and waits for its answer.
    static QCoro::Task<std::optional<bool>> ask(QWidget* window, AppTheme& theme,
                                                const QString& title, ConfirmAnswers answers = {});

private:
    TextButton* _no;
    TextButton* _yes;
};
