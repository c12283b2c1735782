#pragma once

#include "platform/rtc/gst_rtc_engine.h"
#include "services/auth_service.h"
#include "services/sound_choices.h"
#include "services/voice_service.h"
#include "support/client_fixture.h"
#include "support/tone_engine.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <limits>
#include <memory>

// A user registered on a running vesk_server through its REST API. With join(), our
// client's voice service on the GStreamer engine, its microphone a live tone.
struct VoiceUser : ServiceLink {
    AuthService auth{api};
    QString id;
    std::unique_ptr<VoiceService> voice;
    GstRtcEngine* engine = nullptr;
    // The user's device choices, kept where this user alone reads them.
    QTemporaryDir preferences;
    std::unique_ptr<SoundChoices> sound;

    VoiceUser(const QString& origin, const QString& name) : ServiceLink(origin) {
        id = QCoro::waitFor(auth.registerUser(name + QStringLiteral("@example.com"), name,
                                              QStringLiteral("secret-pass-1"), name))
                 .id;
    }

    QString token() const { return store.stored.value_or(QString()); }

    // Captures the microphone and joins `room`; returns once the voice connection is up.
    void join(const QString& room, int freq) { join(room, toneEngineOptions(freq)); }
    // Empty devices: those of `options`, else the system's.
    void join(const QString& room, RtcEngineOptions options, const QString& inputDevice = {},
              const QString& outputDevice = {}) {
        options.localAddresses = {QStringLiteral("127.0.0.1")}; // ICE stays on loopback
        options.measureLevels = true;
        options.captureTimeoutMs = 3000;
        auto created = std::make_unique<GstRtcEngine>(options);
        engine = created.get();
        sound = std::make_unique<SoundChoices>(preferences.filePath(QStringLiteral("sound.conf")));
        sound->setInputDeviceId(inputDevice);
        sound->setOutputDeviceId(outputDevice);
        VoiceService::Options service;
        service.rtcConfig = RtcConfig{}; // no STUN server: nothing leaves the machine
        voice = std::make_unique<VoiceService>(api, std::move(created), sound.get(), service);
        QCoro::waitFor(voice->join(room, id));
    }

    // How loud `peer` arrives here (RMS, dBFS). Each connection has its own decoder and
    // meter, so this is that sender's sound alone.
    double levelFrom(const QString& peer) const {
        PeerConnection* pc = voice ? voice->peer(peer) : nullptr;
        return pc ? pc->receivedLevelDb() : -std::numeric_limits<double>::infinity();
    }
};
