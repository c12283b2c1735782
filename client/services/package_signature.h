#pragma once

#include <QByteArray>
#include <QString>

// Whether a downloaded package is an authentic one of the publisher: a minisign
// signature in its prehashed form ("ED": Ed25519 over the BLAKE2b-512 hash of the file),
// made with the publisher's key, whose trusted comment is covered by the global
// signature. The legacy form that signs the raw file is refused: we publish only the
// prehashed form, and accepting one form keeps one path to get right.
enum class SignatureCheck {
    Valid,
    NoPublicKey,      // the built-in key is empty or unreadable: nothing is accepted
    Malformed,        // the signature file is not in the minisign format
    LegacyForm,       // "Ed": the non-prehashed form
    WrongKey,         // signed with another key (key id differs)
    BadSignature,     // the file does not match the signature
    BadTrustedComment // the trusted comment is not covered by the global signature
};

// `publicKey`: the base64 line of a minisign public key ("RW..."), or the whole
// public key file.
SignatureCheck checkPackageSignature(const QByteArray& package, const QByteArray& signatureFile,
                                     const QString& publicKey);

// Whether `publicKey` is a minisign public key at all; an empty one is not.
bool isUsablePublicKey(const QString& publicKey);
