/*
 * Runs one update offer from question to result as a single coroutine. The prompt's answer either
 * declines the offer or accepts it, which yields the address to download; a progress card is then
 * wired to the service until the download ends, and the outcome becomes a notice or silence. The
 * window may be destroyed during either wait, so it is checked after both.
 */
#include "screens/update/update_offer.h"

#include "screens/update/update_progress.h"
#include "screens/update/update_prompt.h"
#include "services/update_service.h"
#include "services/update_state.h"
#include "theme/app_theme.h"
#include "utils/toast.h"

#include <QPointer>

namespace {

// An empty string means there is nothing to say: a hand-over, a stop or a cancel shows no error.
QString noticeFor(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::WorkDirReadOnly:
        return QStringLiteral("Не удалось обновить: нет прав на запись в папку программы");
    case UpdateOutcome::NotAuthentic:
        return QStringLiteral("Обновление отклонено: пакет не прошёл проверку подписи");
    case UpdateOutcome::Damaged:
        return QStringLiteral("Обновление отклонено: пакет повреждён");
    case UpdateOutcome::Stalled:
        return QStringLiteral("Не удалось скачать обновление: сервер перестал отвечать");
    case UpdateOutcome::HandedOver:
    case UpdateOutcome::Stopped:
    case UpdateOutcome::Cancelled:
        break;
    }
    return {};
}

} // namespace

QCoro::Task<void> offerUpdate(QWidget* screen, AppTheme& theme, UpdateState& state) {
    // The window owns the theme: while it stands, the theme does too.
    QPointer<QWidget> window(screen->window());
    state.setPromptOpen(true);
    const std::optional<bool> answer = co_await UpdatePrompt::ask(window, theme);
    // The state outlives the window, not the other way round: with the window gone,
    // nothing of it may be touched.
    if (!window)
        co_return;
    state.setPromptOpen(false);
    // No answer isn't a refusal, so the offer isn't declined here.
    if (!answer)
        co_return;
    if (!*answer) {
        state.decline();
        co_return;
    }
    const QString url = state.accept();
    showToast(window, QStringLiteral("Скачивание обновления..."));
    QPointer<UpdateProgress> progress = new UpdateProgress(window);
    UpdateService& service = state.service();
    QObject::connect(&service, &UpdateService::downloadProgress, progress,
                     &UpdateProgress::setProgress);
    QObject::connect(progress, &UpdateProgress::cancelRequested, &service,
                     &UpdateService::cancelDownload);

    const UpdateOutcome outcome = co_await service.downloadAndUpdate(url);
    // The card is a child of the window, so it may have been deleted with it; the pointer is then
    // null and delete does nothing.
    delete progress.data();
    const QString notice = noticeFor(outcome);
    if (window && !notice.isEmpty())
        showToast(window, notice, theme.palette().errorRed);
}
