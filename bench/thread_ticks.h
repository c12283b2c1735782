#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>

// CPU ticks used so far by each thread of this process, by thread kind: GStreamer names
// its threads after their elements, and "queue12:src" and "queue3:src" are one kind.
inline QMap<QString, qint64> threadTicks() {
    QMap<QString, qint64> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        QString name = text.mid(open + 1, close - open - 1);
        name.replace(QRegularExpression(QStringLiteral("[0-9]+")), QString());
        const QStringList fields = text.mid(close + 2).split(' ');
        ticks[name] += fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }
    return ticks;
}

inline qint64 totalTicks(const QMap<QString, qint64>& ticks) {
    qint64 sum = 0;
    for (qint64 t : ticks)
        sum += t;
    return sum;
}
