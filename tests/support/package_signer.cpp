/*
 * Builds minisign keys and signature texts out of libsodium calls. The constructor draws the key
 * pair and a random key id; publicKey() and sign() both write that id, which ties a signature to
 * its key. Neither changes the signer, so one object can sign many packages.
 */
#include "support/package_signer.h"

namespace {

QByteArray bytes(const unsigned char* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace

PackageSigner::PackageSigner() {
    // An already started library gives 1, not an error, so a second signer in the same process
    // works.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    crypto_sign_keypair(_public.data(), _secret.data());
    randombytes_buf(_keyId.data(), _keyId.size());
}

QString PackageSigner::publicKey() const {
    // 2 + 8 + 32 = 42 bytes, which make 56 Base64 characters without padding.
    const QByteArray raw =
        "Ed" + bytes(_keyId.data(), _keyId.size()) + bytes(_public.data(), _public.size());
    return QString::fromLatin1(raw.toBase64());
}

QByteArray PackageSigner::sign(const QByteArray& package, Form form,
                               const QByteArray& trustedComment) const {
    QByteArray message = package;
    // Prehashed signs the 64-byte BLAKE2b hash, Legacy the package bytes themselves.
    if (form == Form::Prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(package.constData()),
                           size_t(package.size()), nullptr, 0);
        message = bytes(hash.data(), hash.size());
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         size_t(message.size()), _secret.data());
    // The second signature covers the first one and the trusted comment, so a change to either
    // breaks it.
    const QByteArray covered = bytes(signature.data(), signature.size()) + trustedComment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(covered.constData()),
                         size_t(covered.size()), _secret.data());
    // Only the signature's tag tells the forms apart; the public key carries "Ed" for both.
    const QByteArray algorithm = form == Form::Prehashed ? "ED" : "Ed";
    const QByteArray line =
        algorithm + bytes(_keyId.data(), _keyId.size()) + bytes(signature.data(), signature.size());
    return "untrusted comment: signature from a test key\n" + line.toBase64() +
           "\ntrusted comment: " + trustedComment + "\n" +
           bytes(global.data(), global.size()).toBase64() + "\n";
}
