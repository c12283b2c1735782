#pragma once

#include "widgets/overlay_dialog.h"

class TextButton;

// "Удалить из друзей?" with "Нет" and "Да": the answer false or true, none when it was
// dismissed by a click outside or Escape.
class ConfirmDialog : public OverlayDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* window, AppTheme& theme, const QString& title);

    // Opens a dialog and waits for its answer.
    static QCoro::Task<std::optional<bool>> ask(QWidget* window, AppTheme& theme,
                                                const QString& title);

protected:
    void restyle(const Palette& p) override;

private:
    TextButton* _no;
    TextButton* _yes;
};
