#pragma once

#include "widgets/overlay_dialog.h"

class QLabel;
class QPushButton;
class TextButton;

// "Доступно обновление": "Позже" (plain) and "Обновить" (filled). Only its buttons close
// it: the answer is true for "Обновить", none when the window went away first.
class UpdatePrompt : public OverlayDialog {
    Q_OBJECT
public:
    UpdatePrompt(QWidget* window, AppTheme& theme);

    static QCoro::Task<std::optional<bool>> ask(QWidget* window, AppTheme& theme);

protected:
    void restyle(const Palette& p) override;

private:
    QLabel* _text;
    TextButton* _later;
    QPushButton* _update;
};
