#pragma once

#include <QObject>
#include <QStringList>

// The voice room's member ids as the last "participants" message listed them. Every set
// installs the new list and notifies, even when it equals the old one.
class ParticipantIds : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QStringList& value() const { return _ids; }
    void set(QStringList ids) {
        _ids = std::move(ids);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    QStringList _ids;
};
