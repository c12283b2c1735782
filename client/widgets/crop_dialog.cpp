/*
 * Runs the avatar crop as a chain of coroutines on the UI thread. The constructor builds the
 * widgets and starts _decode(), which gives the picture to the view. A click on the save button
 * runs _save(), which awaits _crop() and accepts the dialog only once there are bytes to return.
 * ask() wraps the whole exchange: it opens the dialog, waits for the result code and reads
 * cropped() before it schedules the deletion.
 */
#include "widgets/crop_dialog.h"

#include "theme/app_theme.h"
#include "theme/colour_tokens.h"
#include "widgets/crop/avatar_encoder.h"
#include "widgets/crop/crop_geometry.h"
#include "widgets/crop/crop_view.h"
#include "widgets/dialog_result.h"
#include "widgets/spinner.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

const QString CropDialog::kUnreadableText =
    QStringLiteral("Не удалось открыть изображение. Выберите другой файл.");

namespace {
const QString kSaveText = QStringLiteral("Сохранить");
} // namespace

// Members initialise in the order the class declares them, so _saveButton has to stay declared
// before _saveSpinner, which is built on it.
CropDialog::CropDialog(QByteArray imageBytes, AppTheme& theme, QWidget* parent)
    : QDialog(parent), _theme(theme), _imageBytes(std::move(imageBytes)), _view(new CropView(this)),
      _cancel(new QPushButton(QStringLiteral("Отмена"), this)),
      _saveButton(new QPushButton(kSaveText, this)), _saveSpinner(new Spinner(_saveButton, 20, 2)) {
    setObjectName(QStringLiteral("cropDialog"));
    setWindowTitle(QStringLiteral("Аватар"));
    setWindowModality(Qt::WindowModal);

    _cancel->setObjectName(QStringLiteral("cropCancel"));
    _saveButton->setObjectName(QStringLiteral("cropSave"));
    _cancel->setAccessibleName(_cancel->text());
    _cancel->setCursor(Qt::PointingHandCursor);
    // A focused auto-default button takes over as the default one. With this off, Enter still
    // means save while the cancel button has the focus.
    _cancel->setAutoDefault(false);
    _saveButton->setAccessibleName(kSaveText);
    _saveButton->setCursor(Qt::PointingHandCursor);
    _saveButton->setDefault(true);
    _saveButton->setMinimumWidth(120);
    _saveSpinner->hide();
    auto* buttonRow = new QHBoxLayout(_saveButton);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(_saveSpinner, 0, Qt::AlignCenter);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(16, 12, 16, 16);
    actions->setSpacing(8);
    actions->addStretch(1);
    actions->addWidget(_cancel);
    actions->addWidget(_saveButton);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_view);
    column->addLayout(actions);
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The arrow and zoom keys then reach the view without a click on it first.
    _view->setFocus();

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(&_theme, &AppTheme::changed, this, &CropDialog::_restyle);
    _restyle();
    // Comes last because the coroutine runs at once, up to its first suspension, and later uses
    // _view. The returned task is dropped; the coroutine carries on without it.
    _decode();
}

QCoro::Task<std::optional<QByteArray>> CropDialog::ask(QWidget* parent, AppTheme& theme,
                                                       QByteArray imageBytes) {
    QPointer<CropDialog> dialog = new CropDialog(std::move(imageBytes), theme, parent);
    dialog->open();
    const int code = co_await waitForDialog(dialog.data());
    std::optional<QByteArray> result;
    // The parent may have deleted the dialog during the wait; the pointer is then null and the
    // result stays empty.
    if (dialog) {
        if (code == QDialog::Accepted)
            result = dialog->cropped();
        dialog->deleteLater();
    }
    co_return result;
}

QCoro::Task<void> CropDialog::_decode() {
    QPointer<CropDialog> self(this);
    // Large photos take a while to decode: off the UI thread, so the window keeps moving.
    AvatarEncoder::Decoded decoded;
    try {
        // QtConcurrent copies its arguments, so the worker holds its own reference to the bytes
        // and can finish even if the dialog is destroyed meanwhile.
        decoded = co_await QtConcurrent::run(&AvatarEncoder::decode, _imageBytes);
    } catch (...) {
        // Out of memory in the decoder: the same as a picture that cannot be read.
    }
    // After the wait `this` may be gone, so no member may be touched before this check.
    if (!self)
        co_return;
    _decoding = false;
    if (decoded.image.isNull()) {
        // Left alone this would spin for ever; say what happened instead.
        _view->showUnreadable(kUnreadableText);
        co_return;
    }
    _decoded = decoded;
    _view->showPicture(decoded.size, decoded.image);
}

QCoro::Task<std::optional<QByteArray>> CropDialog::_crop() {
    QPointer<CropDialog> self(this);
    _setSaving(true);
    const auto size = _view->pictureSize();
    // The square is taken from the view as it stands when saving starts; it is a copy, so panning
    // during the encoding does not change the result. Before the decoding is done, or after it
    // failed, there is no picture size and so no square.
    const auto square = size ? CropGeometry::cropSquare(_view->viewTransform(), *size)
                             : std::optional<CropGeometry::Square>();
    if (_decoded.image.isNull() || !square) {
        _setSaving(false);
        co_return std::nullopt;
    }
    QByteArray bytes;
    try {
        bytes = co_await QtConcurrent::run(&AvatarEncoder::encode, _imageBytes, _decoded, *square);
    } catch (...) {
        // No result: the dialog stays open and the button works again.
    }
    if (self)
        self->_setSaving(false);
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes;
}

QCoro::Task<void> CropDialog::_save() {
    // _crop() sets _saving before it first suspends, so a second call made while the encoder runs
    // ends here.
    if (_saving)
        co_return;
    QPointer<CropDialog> self(this);
    std::optional<QByteArray> bytes = co_await _crop();
    if (!bytes || !self)
        co_return;
    // Stored before accept(), since ask() reads cropped() once the dialog has reported Accepted.
    _cropped = std::move(bytes);
    accept();
}

void CropDialog::_setSaving(bool saving) {
    _saving = saving;
    _saveButton->setEnabled(!saving);
    // The spinner replaces the text; the button keeps its size.
    const int width = _saveButton->width();
    _saveButton->setText(saving ? QString() : kSaveText);
    // The width was read while the old text was still in place. A button 150 wide stays 150
    // instead of shrinking towards its minimum of 120 once the text is empty.
    if (saving)
        _saveButton->setMinimumWidth(width);
    _saveSpinner->setVisible(saving);
}

void CropDialog::_restyle() {
    const Palette p = _theme.palette();
    _view->setColors(p.accent, p.pageBackground);
    _saveSpinner->setColor(tokens::colour(tokens::onAccent));
}
