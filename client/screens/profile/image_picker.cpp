/*
 * Shows a window-modal open-file dialog and hands its outcome to a coroutine as a path, so the
 * caller can wait without a nested event loop.
 */
#include "screens/profile/image_picker.h"

#include "widgets/dialog_result.h"

#include <QFileDialog>
#include <QPointer>

namespace {

QFileDialog* openFileDialog(QWidget* parent) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Выберите изображение"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QStringLiteral("Изображения (*.jpg *.jpeg *.png *.gif *.webp *.bmp "
                                           "*.tif *.tiff *.heic *.heif *.avif)"),
                            QStringLiteral("Все файлы (*)")});
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace

QCoro::Task<QString> pickImageFile(QWidget* parent) {
    // Guarded, because the dialog is a child of `parent` and can be deleted with it during the
    // wait; the path then stays empty.
    QPointer<QFileDialog> dialog = openFileDialog(parent);
    const int code = co_await waitForDialog(dialog.data());
    QString path;
    if (dialog) {
        const QStringList files = dialog->selectedFiles();
        if (code == QDialog::Accepted && !files.isEmpty())
            path = files.first();
        // Deferred, since the coroutine may be resumed from within one of the dialog's own
        // signals.
        dialog->deleteLater();
    }
    co_return path;
}
