/*
 * Asks a two-button question and turns the click into an awaited result. Each button hands
 * finish() its bool, and ask() resumes with that value or with nothing if the dialog closed
 * without one.
 */
#include "widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

ConfirmDialog::ConfirmDialog(QWidget* window, AppTheme& theme, const QString& title,
                             ConfirmAnswers answers)
    : OverlayDialog(window, theme, title), _no(new TextButton(answers.no, card())),
      _yes(new TextButton(answers.yes, card())) {
    _no->setTone(answers.noTone);
    _yes->setTone(TextButton::Tone::Danger);
    card()->setMinimumWidth(300);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(_no);
    actions->addWidget(_yes);
    body()->addLayout(actions);
    connect(_no, &QPushButton::clicked, this, [this] { finish(false); });
    connect(_yes, &QPushButton::clicked, this, [this] { finish(true); });
}

QCoro::Task<std::optional<bool>> ConfirmDialog::ask(QWidget* window, AppTheme& theme,
                                                    const QString& title, ConfirmAnswers answers) {
    auto* dialog = new ConfirmDialog(window, theme, title, std::move(answers));
    const std::optional<QVariant> answer = co_await dialog->result();
    // An empty result stays distinct from false. Callers have to test the optional before its
    // value, because an optional holding false still counts as true in a condition.
    if (!answer)
        co_return std::nullopt;
    co_return answer->toBool();
}
