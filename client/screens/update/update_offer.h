#pragma once

#include <QCoroTask>

class AppTheme;
class QWidget;
class UpdateState;

// The prompt over `screen`'s window and what follows: "Позже" drops the offer;
// "Обновить" shows the notice, the download's progress, and a clear notice when the
// update stops for a reason the user can act on.
QCoro::Task<void> offerUpdate(QWidget* screen, AppTheme& theme, UpdateState& state);
