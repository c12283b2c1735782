/*
 * Joins a voice channel and keeps the page in step with its VoiceService. Clicks and key presses
 * go to the service; the page then reads the state back and redraws from it, keeping only _left
 * and the widgets itself. The constructor builds everything, renders once and starts _join(),
 * which follows the participant list only after the join succeeds. Hanging up, removal from the
 * navigator and destruction all end in _leave(), which acts once.
 */
#include "screens/voice_channel_screen.h"

#include "app/app_scope.h"
#include "app/navigator.h"
#include "platform/rtc/rtc_module.h"
#include "screens/voice/control_panel.h"
#include "screens/voice/participant_entry.h"
#include "screens/voice/talk_key.h"
#include "screens/voice/voice_control.h"
#include "screens/voice/volume_menu.h"
#include "services/auth_service.h"
#include "services/sound_choices.h"
#include "services/speaking_watch.h"
#include "services/voice_service.h"
#include "theme/app_theme.h"
#include "widgets/icons.h"
#include "widgets/status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A scroll area as tall as its content, so the gaps around it stay equal until the
// room no longer fits.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        // The base hint is capped at a size based on the font, which would make a long room scroll
        // while the page still has space.
        return widget() ? widget()->sizeHint() + QSize(2, 2) : QScrollArea::sizeHint();
    }
};

QString fallbackText(const DeviceFallback& fallback) {
    // The case of both devices must come first, or the single checks would hide one of them. With
    // neither gone the text is empty.
    if (fallback.microphone && fallback.speaker)
        return QStringLiteral(
            "Выбранные микрофон и динамик недоступны. Используются устройства по умолчанию.");
    if (fallback.microphone)
        return QStringLiteral("Выбранный микрофон недоступен. Используется микрофон по умолчанию.");
    if (fallback.speaker)
        return QStringLiteral("Выбранный динамик недоступен. Используется динамик по умолчанию.");
    return {};
}

} // namespace

VoiceChannelScreen::VoiceChannelScreen(AppScope& scope, QString channelId, QString channelName,
                                       ServiceFactory makeService, QWidget* parent)
    : QWidget(parent), _scope(scope), _channelId(std::move(channelId)),
      _channelName(std::move(channelName)) {
    // The scope is captured by reference, which is enough because the factory is called once, just
    // below, and not kept.
    if (!makeService) {
        makeService = [&scope] {
            return std::make_unique<VoiceService>(scope.auth.api(), rtc_module::createEngine(),
                                                  scope.sound);
        };
    }
    // Created first: the watch, the key and the connections below all use the service.
    _vs = makeService();
    _speaking = new SpeakingWatch([this](const QString& id) { return _vs->levelDb(id); }, this);
    connect(_speaking, &SpeakingWatch::speakingChanged, this,
            [this](const QString& id, bool speaking) {
                // value() gives null for an id without an entry, such as a member who has just
                // gone, and the change is then dropped.
                if (ParticipantEntry* entry = _entryOf.value(id))
                    entry->setSpeaking(speaking);
            });
    _talk = new TalkKey(this);
    connect(_talk, &TalkKey::openChanged, _vs.get(), &VoiceService::setTalkOpen);
    if (SoundChoices* sound = _vs->soundChoices())
        connect(sound, &SoundChoices::pushToTalkChanged, this, &VoiceChannelScreen::_configureTalk);
    // Run once by hand, since the signal above reports later changes only.
    _configureTalk();
    connect(_vs.get(), &VoiceService::peerVolumeChanged, this, [this](const QString& id) {
        if (ParticipantEntry* entry = _entryOf.value(id))
            entry->setMuted(_vs->peerVolume(id) == 0.0);
    });

    // The page keeps the dark look whatever the theme (its rules: screen_styles.cpp).
    const Palette dark = Palette::dark();
    setObjectName(QStringLiteral("voicePage"));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);

    // Top bar: back arrow, the channel's name and the count.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("voiceBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(64);
    auto* back = new QToolButton(bar);
    back->setAccessibleName(QStringLiteral("Назад"));
    back->setToolTip(QStringLiteral("Назад"));
    back->setIcon(icon(QStringLiteral("arrow_back"), dark.textColor, 24));
    back->setIconSize(QSize(24, 24));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    auto* title =
        new QLabel(_channelName.isEmpty() ? QStringLiteral("Голосовой канал") : _channelName, bar);
    title->setObjectName(QStringLiteral("voiceTitle"));
    _count = new QLabel(bar);
    _count->setObjectName(QStringLiteral("voiceCount"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(_count);
    titles->addStretch(1);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(12);
    barRow->addWidget(back);
    barRow->addLayout(titles, 1);

    // What is wrong for the moment: the connection is being made again, the microphone
    // gives no sound.
    _offline = new StatusLine(QStringLiteral("Нет соединения. Переподключение…"), this);
    _micSilent = new StatusLine(
        QStringLiteral("Микрофон не передаёт звук. Проверьте устройство в настройках."), this);
    _micSilent->setProperty("tone", QStringLiteral("error"));
    // A chosen device that is gone: the call goes on with the default one (its text
    // names which, see _renderStatus).
    _deviceFallback = new StatusLine(QString(), this);
    _deviceFallback->setObjectName(QStringLiteral("voiceDeviceFallback"));

    // Participants block: the waiting text, or one entry per member.
    _waiting = new QWidget(this);
    auto* waitColumn = new QVBoxLayout(_waiting);
    waitColumn->setSpacing(12);
    auto* headset = new QLabel(_waiting);
    headset->setPixmap(iconPixmap(QStringLiteral("headset"), dark.mutedText, 64));
    headset->setAlignment(Qt::AlignHCenter);
    auto* waitText = new QLabel(QStringLiteral("Ожидание участников..."), _waiting);
    waitText->setAlignment(Qt::AlignHCenter);
    waitText->setObjectName(QStringLiteral("voiceWaiting"));
    waitColumn->addWidget(headset, 0, Qt::AlignHCenter);
    waitColumn->addWidget(waitText, 0, Qt::AlignHCenter);

    // Made without a parent because setWidget() below hands it to the scroll area.
    _entries = new QWidget;
    _entries->setObjectName(QStringLiteral("voiceEntries"));
    _entryColumn = new QVBoxLayout(_entries);
    _entryColumn->setSpacing(20);
    _entryColumn->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new FittingScrollArea(this);
    _scroll = scroll;
    scroll->setWidget(_entries);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns this on for the widget it is given, so it is turned off afterwards to let
    // the page's background show through.
    _entries->setAutoFillBackground(false);

    // Control panel: microphone, hang-up, speaker.
    auto* panel = new ControlPanel(dark.panel, this);
    // The controls have no icon or caption until _renderControls() gives them a look.
    _mic = new VoiceControl(QStringLiteral("Микрофон"), 48, panel);
    _hangUp = new VoiceControl(QStringLiteral("Выйти"), 56, panel);
    _speaker = new VoiceControl(QStringLiteral("Динамик"), 48, panel);
    auto* controls = new QHBoxLayout(panel);
    controls->setContentsMargins(24, 20, 24, 24);
    controls->setSpacing(40);
    controls->addStretch(1);
    // Aligned at the bottom so that the captions line up although the middle circle is 56 high and
    // the others 48.
    controls->addWidget(_mic, 0, Qt::AlignBottom);
    controls->addWidget(_hangUp, 0, Qt::AlignBottom);
    controls->addWidget(_speaker, 0, Qt::AlignBottom);
    controls->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addWidget(_offline);
    column->addWidget(_micSilent);
    column->addWidget(_deviceFallback);
    // This stretch and its equal below centre whichever of the waiting text and the list is
    // visible.
    column->addStretch(1);
    column->addWidget(_waiting);
    column->addWidget(scroll);
    column->addStretch(1);
    column->addWidget(panel);

    connect(back, &QToolButton::clicked, this, &VoiceChannelScreen::_close);
    connect(_hangUp, &VoiceControl::clicked, this, &VoiceChannelScreen::_close);
    // The look is taken from the service after the toggle, not assumed from the click.
    connect(_mic, &VoiceControl::clicked, this, [this] {
        _vs->toggleMic();
        _renderControls();
    });
    connect(_speaker, &VoiceControl::clicked, this, [this] {
        _vs->toggleSpeaker();
        _renderControls();
    });
    connect(_vs.get(), &VoiceService::connectionChanged, this, &VoiceChannelScreen::_renderStatus);
    connect(_vs.get(), &VoiceService::microphoneChanged, this, &VoiceChannelScreen::_renderStatus);
    connect(_vs.get(), &VoiceService::deviceFallbackChanged, this,
            &VoiceChannelScreen::_renderStatus);
    // Whatever removes the page from the stack (sign-out replaces every page) ends the visit.
    connect(&_scope.nav, &Navigator::topChanged, this, [this] {
        // A page merely covered by another is still in the stack and stays in the call.
        if (!_scope.nav.contains(this))
            _leave();
    });

    // Drawn before joining, so the page has its texts and controls while the connection is being
    // made.
    _render();
    _join();
}

VoiceChannelScreen::~VoiceChannelScreen() {
    // The page is half gone: it no longer redraws on what leaving changes.
    QObject::disconnect(&_vs->participantIds(), nullptr, this, nullptr);
    // Does nothing if the visit has already ended. It must run here, while _vs still exists:
    // members are destroyed before the base class deletes the child widgets and objects.
    _leave();
}

QString VoiceChannelScreen::_myId() const {
    // Empty when nobody is signed in; callers must handle that.
    const auto& user = _scope.auth.user();
    return user ? user->id : QString();
}

QCoro::Task<void> VoiceChannelScreen::_join() {
    const QString id = _myId().isEmpty() ? QStringLiteral("anon") : _myId();
    // The page can be destroyed while the join is pending, so after the await this guard is tested
    // before any member is touched.
    const QPointer<VoiceChannelScreen> self(this);
    try {
        co_await _vs->join(_channelId, id);
    } catch (...) {
        // Nothing is shown: the page keeps waiting until the user leaves.
        co_return;
    }
    // The user may have left during the join; the list is then not followed.
    if (!self || self->_left)
        co_return;
    // Changes made while joining were not observed, so the render below picks up the list as it is
    // now.
    connect(&_vs->participantIds(), &ParticipantIds::changed, this, &VoiceChannelScreen::_render);
    _render();
}

void VoiceChannelScreen::_leave() {
    if (_left)
        return;
    // Set before the calls below, so anything they trigger already sees the visit as over and a
    // nested call returns at once.
    _left = true;
    // Emptied before the service leaves, because the watch reads its levels through _vs.
    _speaking->watch({});
    _vs->leave();
}

void VoiceChannelScreen::_close() {
    _leave();
    // Pops only its own page: if another one is on top, that one must stay.
    if (_scope.nav.top() == this)
        _scope.nav.pop();
}

void VoiceChannelScreen::_render() {
    const QStringList& ids = _vs->participantIds().value();
    // The count is the list's size, so a repeated id is counted each time.
    _count->setText(QString::number(ids.size()) + QStringLiteral(" участников"));
    _renderParticipants();
    _renderControls();
    _renderStatus();
}

void VoiceChannelScreen::_renderStatus() {
    // Once the visit is over, all three lines are hidden, whatever the service still reports.
    _offline->setVisible(!_left && _vs->reconnecting());
    // Without a local stream there is nothing to judge yet, so no warning shows while connecting.
    _micSilent->setVisible(!_left && _vs->hasLocalStream() && !_vs->microphoneDelivering());
    const DeviceFallback fallback = _left ? DeviceFallback{} : _vs->deviceFallback();
    _deviceFallback->setText(fallbackText(fallback));
    _deviceFallback->setVisible(fallback.any());
}

void VoiceChannelScreen::_renderControls() {
    const Palette dark = Palette::dark();
    // Microphone off is drawn in red, speaker off only in the muted colour; the hang-up button
    // looks the same in both cases.
    const bool micOn = _vs->micOn();
    _mic->setLook(QStringLiteral("mic"), micOn ? dark.textColor : dark.errorRed,
                  micOn ? QStringLiteral("Вкл") : QStringLiteral("Выкл"), dark.mutedText);
    _hangUp->setLook(QStringLiteral("call_end"), dark.errorRed, QStringLiteral("Выйти"),
                     dark.mutedText);
    const bool speakerOn = _vs->speakerOn();
    _speaker->setLook(speakerOn ? QStringLiteral("volume_up") : QStringLiteral("volume_off"),
                      speakerOn ? dark.textColor : dark.mutedText,
                      speakerOn ? QStringLiteral("Дин.") : QStringLiteral("Тиш."), dark.mutedText);
}

void VoiceChannelScreen::_configureTalk() {
    const SoundChoices* sound = _vs->soundChoices();
    // Without sound choices push to talk is off, which leaves the microphone open.
    _talk->configure(sound && sound->pushToTalk(), sound ? sound->pushToTalkKey() : 0);
    // configure() signals only a change, and the key starts out open. With push to talk off at the
    // start nothing would be signalled, so the state is also passed on directly.
    _vs->setTalkOpen(_talk->isOpen());
}

void VoiceChannelScreen::_openVolumeMenu(const QString& userId, const QPoint& globalPos) {
    // The parent is the page, not the entry: _renderParticipants() deletes entries, and a menu
    // owned by one would vanish whenever somebody joins or leaves.
    auto* menu = new VolumeMenu(_vs->peerVolume(userId), this);
    connect(menu, &VolumeMenu::volumeChanged, this,
            [this, userId](double volume) { _vs->setPeerVolume(userId, volume); });
    menu->popupAt(globalPos);
}

void VoiceChannelScreen::_renderParticipants() {
    const QStringList& ids = _vs->participantIds().value();
    // Cleared before the entries are deleted, so the map does not hold pointers to dead widgets.
    _entryOf.clear();
    // The layout owns neither the taken item nor its widget any more, so both are deleted here.
    while (QLayoutItem* item = _entryColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString me = _myId();
    for (const QString& id : ids) {
        // When signed out the own id is empty; without the first check an empty id in the list
        // would count as the user.
        const bool mine = !me.isEmpty() && id == me;
        auto* entry = new ParticipantEntry(
            id, mine ? QStringLiteral("Вы") : QStringLiteral("Участник"), !mine, _entries);
        // New entries start silent and unmuted, so the current state is copied in; otherwise a
        // rebuild in mid-speech would drop the ring until the next change.
        entry->setSpeaking(_speaking->isSpeaking(id));
        entry->setMuted(!mine && _vs->peerVolume(id) == 0.0);
        connect(entry, &ParticipantEntry::volumeMenuRequested, this,
                [this, id](const QPoint& at) { _openVolumeMenu(id, at); });
        // A repeated id shows twice, as listed; the first one carries the state.
        if (!_entryOf.contains(id))
            _entryOf.insert(id, entry);
        _entryColumn->addWidget(entry, 0, Qt::AlignHCenter);
    }
    // Comes after the map is filled, so a change reported from here on finds the new entries.
    _speaking->watch(_left ? QStringList() : ids);
    // Exactly one of the two is visible, depending on whether the list is empty.
    _waiting->setVisible(ids.isEmpty());
    _scroll->setVisible(!ids.isEmpty());
    // The area's height follows the new entries at once.
    _entryColumn->activate();
    // The order counts: the layout is recalculated first, the content takes its new size, and then
    // the page layout is told to ask for the area's hint again.
    _entries->adjustSize();
    _scroll->updateGeometry();
}
