#pragma once

#include "widgets/overlay_dialog.h"

#include <QColor>

class TextButton;

// The two answers of a ConfirmDialog.
struct ConfirmAnswers {
    QString no = QStringLiteral("Нет");
    QString yes = QStringLiteral("Да");
    // The "no" text in this colour in both themes; the muted text of the theme if unset.
    QColor noColor;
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

protected:
    void restyle(const Palette& p) override;

private:
    QColor _noColor;
    TextButton* _no;
    TextButton* _yes;
};
