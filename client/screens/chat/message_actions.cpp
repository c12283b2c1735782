/*
 * Turns what is known of one message into a sheet of choices, and the user's pick back into an
 * action. The applicable actions are listed in display order, mapped one to one to sheet entries,
 * and the index the sheet returns is looked up in that same action list.
 */
#include "screens/chat/message_actions.h"

#include "widgets/chat_bubble.h"

namespace message_actions {

QList<Action> offered(bool isMine, bool shortened) {
    QList<Action> actions;
    if (shortened)
        actions.append(Action::Expand);
    if (isMine)
        actions.append({Action::Reply, Action::Edit, Action::Copy, Action::Delete});
    else
        actions.append({Action::Reply, Action::Copy});
    return actions;
}

QList<BottomSheet::Entry> entries(const QList<Action>& actions, const Palette& palette) {
    QList<BottomSheet::Entry> out;
    // Each action has to append exactly one entry: a case that appended none would shift the later
    // positions, and choose would return the wrong action.
    for (const Action action : actions) {
        switch (action) {
        case Action::Expand:
            out.append({QStringLiteral("unfold_more"), ChatBubble::expandLabel(), palette.accent});
            break;
        case Action::Reply:
            out.append({QStringLiteral("reply"), QStringLiteral("Ответить"), palette.accent});
            break;
        case Action::Edit:
            out.append({QStringLiteral("edit"), QStringLiteral("Редактировать"), palette.accent});
            break;
        case Action::Copy:
            out.append(
                {QStringLiteral("content_copy"), QStringLiteral("Копировать"), palette.accent});
            break;
        case Action::Delete:
            out.append({QStringLiteral("delete"), QStringLiteral("Удалить"), palette.errorRed,
                        BottomSheet::Tone::Danger});
            break;
        }
    }
    return out;
}

QCoro::Task<std::optional<Action>> choose(QWidget* window, bool isMine, Palette palette,
                                          bool shortened) {
    const QList<Action> actions = offered(isMine, shortened);
    const int chosen = co_await BottomSheet::choose(window, entries(actions, palette));
    // An index outside the list means no choice. For an own, shortened message the list is Expand,
    // Reply, Edit, Copy, Delete, so index 2 yields Edit.
    if (chosen < 0 || chosen >= actions.size())
        co_return std::nullopt;
    co_return actions[chosen];
}

} // namespace message_actions
