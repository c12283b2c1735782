#pragma once

#include "widgets/crop/avatar_encoder.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDialog>
#include <optional>

class AppTheme;
class CropView;
class QPushButton;
class Spinner;

// The modal dialog in which the user frames a new avatar from a picked file: the picture
// under a round window, pan and zoom, then "Сохранить" gives the square under the
// window as a 192 × 192 JPEG (or a 96 × 96 PNG when the codec library cannot read the
// file); "Отмена" gives nothing. Decoding and encoding run on worker threads.
class CropDialog : public QDialog {
    Q_OBJECT
public:
    static const QString kUnreadableText;

    CropDialog(QByteArray imageBytes, AppTheme& theme, QWidget* parent = nullptr);

    // Opens a dialog over `parent` and waits for it: the cropped bytes, or none when it
    // was cancelled or closed (also when `parent` goes away first).
    static QCoro::Task<std::optional<QByteArray>> ask(QWidget* parent, AppTheme& theme,
                                                      QByteArray imageBytes);

    bool decoding() const { return _decoding; }
    bool saving() const { return _saving; }
    CropView* view() const { return _view; }
    const std::optional<QByteArray>& cropped() const { return _cropped; }

private:
    QCoro::Task<void> _decode();
    QCoro::Task<std::optional<QByteArray>> _crop();
    QCoro::Task<void> _save();
    void _setSaving(bool saving);
    void _restyle();

    AppTheme& _theme;
    QByteArray _imageBytes;
    AvatarEncoder::Decoded _decoded;
    bool _decoding = true;
    bool _saving = false;
    std::optional<QByteArray> _cropped;
    CropView* _view;
    QPushButton* _cancel;
    QPushButton* _saveButton;
    Spinner* _saveSpinner;
};
