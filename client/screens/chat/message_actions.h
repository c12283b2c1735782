#pragma once

#include "theme/app_theme.h"
#include "widgets/bottom_sheet.h"

#include <QCoroTask>
#include <QList>
#include <optional>

class QWidget;

// The action sheet of one message: the entries it offers, in order, and the one the user
// picks. Own messages may also be edited and deleted; a shortened long text may be shown
// whole.
namespace message_actions {

enum class Action { Expand, Reply, Edit, Copy, Delete };

QList<Action> offered(bool isMine, bool shortened = false);
QList<BottomSheet::Entry> entries(const QList<Action>& actions, const Palette& palette);
// Opens the sheet over `window` and completes once it has closed: the action chosen, or
// none when it was closed otherwise.
QCoro::Task<std::optional<Action>> choose(QWidget* window, bool isMine, Palette palette,
                                          bool shortened = false);

} // namespace message_actions
