/*
 * Reports biometric sign-in as unavailable, without asking the platform.
 */
#include "services/biometric_service.h"

QCoro::Task<bool> BiometricService::isAvailable() {
    co_return false;
}
