#pragma once

#include "models/user_model.h"
#include "widgets/overlay_dialog.h"

struct AppScope;
class QLabel;
class QLineEdit;
class QStackedWidget;
class Spinner;
class TextButton;
class UserListModel;
class UserListView;

// "Добавить в друзья": a live user search. Every change of the text starts one search;
// only the answer to the latest one is ever shown. A tap on a result closes the dialog
// with that user.
class AddFriendDialog : public OverlayDialog {
    Q_OBJECT
public:
    enum class Results { Empty, Waiting, NothingFound, List };
    static constexpr int kContentWidth = 300;

    AddFriendDialog(QWidget* window, AppScope& scope);

    // Opens a dialog and waits for the user picked in it, if any.
    static QCoro::Task<std::optional<UserModel>> pick(QWidget* window, AppScope& scope);

    QLineEdit* searchField() const { return _field; }
    UserListView* resultsView() const { return _list; }
    Results results() const;

protected:
    void restyle(const Palette& p) override;

private:
    void _searchResults(const QString& text);
    QCoro::Task<void> _search(QString text, quint64 generation);
    void _show(Results results);

    AppScope& _scope;
    quint64 _generation = 0;
    bool _answered = false; // an answer for the current run of typing is shown
    QLineEdit* _field;
    QStackedWidget* _area;
    Spinner* _spinner;
    QLabel* _nothing;
    UserListModel* _model;
    UserListView* _list;
    TextButton* _close;
};
