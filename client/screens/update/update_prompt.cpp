/*
 * Asks whether to install an update and turns the dialog's result into an optional bool. The two
 * buttons finish the dialog with false or true; ask creates it, waits for the result and converts
 * it.
 */
#include "screens/update/update_prompt.h"

#include "widgets/text_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdatePrompt::UpdatePrompt(QWidget* window, AppTheme& theme)
    : OverlayDialog(window, theme, QStringLiteral("Доступно обновление")),
      _text(new QLabel(QStringLiteral("Новая версия приложения. Скачать и установить?"), card())),
      _later(new TextButton(QStringLiteral("Позже"), card())),
      _update(new QPushButton(QStringLiteral("Обновить"), card())) {
    setDismissable(false);
    card()->setMinimumWidth(360);
    _text->setObjectName(QStringLiteral("updateText"));
    _text->setWordWrap(true);
    _update->setAccessibleName(_update->text());
    _update->setDefault(true);
    body()->addWidget(_text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(_later);
    actions->addWidget(_update);
    body()->addLayout(actions);
    connect(_later, &QPushButton::clicked, this, [this] { finish(false); });
    connect(_update, &QPushButton::clicked, this, [this] { finish(true); });
}

QCoro::Task<std::optional<bool>> UpdatePrompt::ask(QWidget* window, AppTheme& theme) {
    auto* prompt = new UpdatePrompt(window, theme);
    const std::optional<QVariant> answer = co_await prompt->result();
    // No result stays apart from false: false means the user chose to put it off, none that no
    // choice was made.
    if (!answer)
        co_return std::nullopt;
    co_return answer->toBool();
}

void UpdatePrompt::restyle(const Palette& p) {
    OverlayDialog::restyle(p);
    // Set after the base class has restyled, so the quiet tone is the one that remains.
    _later->setTone(TextButton::Tone::Quiet);
}
