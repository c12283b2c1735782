#pragma once

#include "models/friend_request_model.h"

#include <QList>
#include <QWidget>

class AvatarLoader;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The incoming friend requests above the friends or people view: "Заявки в друзья (N)"
// and one row per request with "Да" and "Нет". Hidden when there is none.
class RequestBanner : public QWidget {
    Q_OBJECT
public:
    explicit RequestBanner(AvatarLoader& avatars, QWidget* parent = nullptr);

    // Only incoming requests, in their order.
    void setRequests(const QList<FriendRequestModel>& incoming);

    QString heading() const;
    int rowCount() const { return static_cast<int>(_rows.size()); }
    QWidget* row(int index) const { return _rows.at(index); }

Q_SIGNALS:
    void answered(const FriendRequestModel& request, bool accept);

private:
    QWidget* _row(const FriendRequestModel& request);
    AvatarLoader& _avatars;
    QList<FriendRequestModel> _requests;
    QLabel* _heading;
    QScrollArea* _scroll;
    QVBoxLayout* _rowsLayout;
    QList<QWidget*> _rows;
};
