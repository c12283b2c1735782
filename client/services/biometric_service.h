#pragma once

#include <QCoroTask>

// Biometric sign-in. No supported platform offers it to this client, so the
// login screen never shows a fingerprint control.
class BiometricService {
public:
    static QCoro::Task<bool> isAvailable();
};
