#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <sodium.h>

// A throw-away minisign key pair for tests: signs packages the way the publisher's
// minisign does, in the prehashed form or the legacy one.
class PackageSigner {
public:
    enum class Form { Prehashed, Legacy };

    PackageSigner();

    // The public key line ("RW..."), as built into the client.
    QString publicKey() const;

    // A whole ".minisig" file for `package`.
    QByteArray sign(const QByteArray& package, Form form = Form::Prehashed,
                    const QByteArray& trustedComment = "timestamp:1 file:vesk_messenger.zip") const;

private:
    std::array<unsigned char, 8> _keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> _public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> _secret{};
};
