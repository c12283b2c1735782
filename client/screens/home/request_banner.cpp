#include "screens/home/request_banner.h"

#include "theme/stylesheet.h"
#include "widgets/app_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The avatar size of the user lists and the gap before their names.
constexpr int kListAvatar = 40;
constexpr int kListNameGap = 16;
constexpr int kRowHeight = 40;
constexpr int kVisibleRows = 4; // more scroll inside the banner, the list keeps its room
} // namespace

RequestBanner::RequestBanner(AvatarLoader& avatars, QWidget* parent)
    : QWidget(parent), _avatars(avatars), _heading(new QLabel(this)),
      _scroll(new QScrollArea(this)) {
    setObjectName(QStringLiteral("requestBanner"));
    _heading->setObjectName(QStringLiteral("requestHeading"));
    setSurface(this, Surface::Panel);
    auto* content = new QWidget;
    _rowsLayout = new QVBoxLayout(content);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(4);
    _scroll->setWidget(content);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    column->addWidget(_heading);
    column->addWidget(_scroll);
    hide();
}

QString RequestBanner::heading() const {
    return _heading->text();
}

void RequestBanner::setRequests(const QList<FriendRequestModel>& incoming) {
    if (incoming == _requests && !_rows.isEmpty())
        return;
    _requests = incoming;
    // Deferred: an answer's click may still be running in one of them.
    for (QWidget* row : std::as_const(_rows)) {
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    for (const auto& request : incoming) {
        QWidget* row = _row(request);
        _rowsLayout->addWidget(row);
        _rows.append(row);
    }
    _heading->setText(QStringLiteral("Заявки в друзья (%1)").arg(incoming.size()));
    const int shown = qMin(static_cast<int>(incoming.size()), kVisibleRows);
    _scroll->setFixedHeight(shown * kRowHeight + qMax(0, shown - 1) * _rowsLayout->spacing());
    setVisible(!incoming.isEmpty());
}

QWidget* RequestBanner::_row(const FriendRequestModel& request) {
    const std::optional<QString>& from = request.fromName;
    auto* row = new QWidget;
    row->setAccessibleName(from.value_or(QStringLiteral("?")));
    row->setFixedHeight(kRowHeight);
    auto* avatar = new AppAvatar(_avatars, request.fromAvatar.value_or(QString()),
                                 from.value_or(QStringLiteral("?")), 28, row);
    auto* name = new QLabel(from.value_or(QString()), row);
    name->setObjectName(QStringLiteral("requestName"));
    name->setTextFormat(Qt::PlainText);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* accept = new QPushButton(QStringLiteral("Да"), row);
    accept->setObjectName(QStringLiteral("acceptRequest"));
    auto* decline = new QPushButton(QStringLiteral("Нет"), row);
    decline->setObjectName(QStringLiteral("declineRequest"));
    for (QPushButton* button : {accept, decline}) {
        button->setAccessibleName(button->text());
        button->setAccessibleDescription(from.value_or(QString()));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        button->setFixedHeight(30);
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The small avatar sits centred where the lists below have their big one, so the
    // names line up with the list's names.
    auto* avatarSlot = new QHBoxLayout;
    const int side = (kListAvatar - 28) / 2;
    avatarSlot->setContentsMargins(side, 0, side + kListNameGap - layout->spacing(), 0);
    avatarSlot->addWidget(avatar);
    layout->addLayout(avatarSlot);
    layout->addWidget(name, 1);
    layout->addWidget(accept);
    layout->addWidget(decline);
    // A copy of the record: the banner may be rebuilt before the answer is sent.
    connect(accept, &QPushButton::clicked, this,
            [this, request] { Q_EMIT answered(request, true); });
    connect(decline, &QPushButton::clicked, this,
            [this, request] { Q_EMIT answered(request, false); });
    return row;
}
