#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

struct AppScope;
class ParticipantEntry;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SpeakingWatch;
class StatusLine;
class TalkKey;
class VoiceControl;
class VoiceService;

// The full-window page of one voice channel: joins it through its own VoiceService,
// shows who is in the room and offers the microphone, hang-up and speaker controls.
// Always drawn in the dark palette. Leaves the channel however the page goes away.
class VoiceChannelScreen : public QWidget {
    Q_OBJECT
public:
    using ServiceFactory = std::function<std::unique_ptr<VoiceService>()>;

    // `makeService` empty: the service on the GStreamer engine with the shared sound choices.
    VoiceChannelScreen(AppScope& scope, QString channelId, QString channelName,
                       ServiceFactory makeService = {}, QWidget* parent = nullptr);
    ~VoiceChannelScreen() override;

    const QString& channelId() const { return _channelId; }
    VoiceService& voiceService() const { return *_vs; }

private:
    QCoro::Task<void> _join();
    void _leave();
    void _close();
    void _render();
    void _renderParticipants();
    void _renderControls();
    void _renderStatus();
    QString _myId() const;
    void _configureTalk();
    void _openVolumeMenu(const QString& userId, const QPoint& globalPos);

    AppScope& _scope;
    QString _channelId;
    QString _channelName;
    std::unique_ptr<VoiceService> _vs;
    QLabel* _count;
    StatusLine* _offline;
    StatusLine* _micSilent;
    StatusLine* _deviceFallback;
    QWidget* _waiting;
    QWidget* _entries;
    QScrollArea* _scroll;
    QVBoxLayout* _entryColumn;
    QHash<QString, ParticipantEntry*> _entryOf;
    SpeakingWatch* _speaking;
    TalkKey* _talk;
    VoiceControl* _mic;
    VoiceControl* _hangUp;
    VoiceControl* _speaker;
    bool _left = false;
};
