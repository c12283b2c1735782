#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// The latency benchmarks' click: 48 kHz mono 16-bit samples as pacat and parec move them.
namespace click_sound {

constexpr int kRate = 48000;
constexpr int kChunkMs = 10;
constexpr int kChunkSamples = kRate * kChunkMs / 1000;

// Silence of `lead` samples, a 5 ms click (2 kHz square), and silence to 30 ms in all.
inline QByteArray click(int lead) {
    QByteArray data(3 * kChunkSamples * 2, '\0');
    auto* s = reinterpret_cast<qint16*>(data.data()) + lead;
    for (int i = 0; i < kChunkSamples / 2; ++i)
        s[i] = (i / 12) % 2 ? 24000 : -24000;
    return data;
}

// pacat's and parec's options for that format, with a 5 ms buffer.
inline QStringList rawFormat() {
    return {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
            QStringLiteral("--latency-msec=5")};
}

} // namespace click_sound
