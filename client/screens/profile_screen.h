#pragma once

#include "screens/profile/image_picker.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

struct AppScope;
struct ProfileChanges;
class AppAvatar;
class AvatarButton;
class ProfileField;
class AppBar;
class QLabel;
class QToolButton;
class Spinner;
class TextButton;

// The signed-in user's profile: nickname, sign-in name, status and avatar. Each change
// goes to the service through AuthService, which reloads the user afterwards.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    // `picker` asks for the picture file; the desktop open-file dialog unless a test
    // gives its own.
    explicit ProfileScreen(AppScope& scope, ImagePicker picker = pickImageFile,
                           QWidget* parent = nullptr);

    bool uploading() const { return _uploads > 0; }
    AppAvatar* avatar() const;

private:
    // What the fields ask to save.
    ProfileChanges _changes() const;
    QCoro::Task<void> _save();
    QCoro::Task<void> _pickAndCropAvatar();
    void _setUploads(int uploads);
    void _showUser();
    void _restyle();

    AppScope& _scope;
    ImagePicker _picker;
    int _uploads = 0;

    AppBar* _bar;
    TextButton* _saveButton;
    AvatarButton* _avatar;
    QLabel* _hint;
    ProfileField* _nickname;
    ProfileField* _name;
    ProfileField* _status;
    Spinner* _spinner;
};
