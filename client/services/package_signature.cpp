/*
 * Checks a package against a detached minisign signature and one given public key. Key text and
 * signature file are split into lines and base64-decoded into fixed-size arrays, so the later
 * steps work on fields of known length. The checks then run in a fixed order: key, file format,
 * algorithm, key id, the signature over the package's hash, and last the signature over the
 * trusted comment. The first one that fails decides the result. No results are kept between calls.
 */
#include "services/package_signature.h"

#include <QList>
#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>

namespace {

constexpr int kKeyIdBytes = 8;

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    QByteArray algorithm; // "ED" or "Ed"
    std::array<unsigned char, kKeyIdBytes> keyId{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    QByteArray trustedComment; // the text after "trusted comment: "
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
};

// Strict base64: anything else (or a wrong length) is no value at all.
std::optional<QByteArray> decodeBase64(const QByteArray& text, int expectedSize) {
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return std::nullopt;
    return decoded.decoded;
}

// Non-empty lines without their line ending; "\r\n" files are accepted too.
QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> out;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Trimming serves this test alone. The kept line retains its spaces, since those of the
        // trusted comment are part of the signed bytes.
        if (!line.trimmed().isEmpty())
            out << line;
    }
    return out;
}

std::optional<PublicKey> readPublicKey(const QString& text) {
    const QList<QByteArray> all = lines(text.toUtf8());
    if (all.isEmpty())
        return std::nullopt;
    // The key file's last line is the key; a bare key line is the same thing.
    const auto raw = decodeBase64(all.last(), 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES);
    // The tag of a key stays "Ed" even when its signatures carry "ED", so this is not the
    // algorithm test made on the signature.
    if (!raw || !raw->startsWith("Ed"))
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.keyId.data(), raw->constData() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw->constData() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

std::optional<Signature> readSignature(const QByteArray& file) {
    static const QByteArray untrusted = "untrusted comment:";
    static const QByteArray trusted = "trusted comment: ";
    const QList<QByteArray> all = lines(file);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature. Blank
    // lines are gone by now, so a trailing newline does not upset the count of four.
    if (all.size() != 4 || !all[0].startsWith(untrusted) || !all[2].startsWith(trusted))
        return std::nullopt;
    const auto raw = decodeBase64(all[1], 2 + kKeyIdBytes + crypto_sign_BYTES);
    const auto global = decodeBase64(all[3], crypto_sign_BYTES);
    if (!raw || !global)
        return std::nullopt;
    Signature sig;
    sig.algorithm = raw->left(2);
    std::memcpy(sig.keyId.data(), raw->constData() + 2, kKeyIdBytes);
    std::memcpy(sig.signature.data(), raw->constData() + 2 + kKeyIdBytes, sig.signature.size());
    sig.trustedComment = all[2].mid(trusted.size());
    std::memcpy(sig.globalSignature.data(), global->constData(), sig.globalSignature.size());
    return sig;
}

bool verify(const unsigned char* message, size_t size,
            const std::array<unsigned char, crypto_sign_BYTES>& signature, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

} // namespace

SignatureCheck checkPackageSignature(const QByteArray& package, const QByteArray& signatureFile,
                                     const QString& publicKey) {
    // A repeated call returns 1, which is fine; a negative value alone means the library cannot be
    // used.
    if (sodium_init() < 0)
        return SignatureCheck::NoPublicKey;
    const std::optional<PublicKey> key = readPublicKey(publicKey);
    if (!key)
        return SignatureCheck::NoPublicKey;
    const std::optional<Signature> sig = readSignature(signatureFile);
    if (!sig)
        return SignatureCheck::Malformed;
    if (sig->algorithm == "Ed")
        return SignatureCheck::LegacyForm;
    if (sig->algorithm != "ED")
        return SignatureCheck::Malformed;
    // The id is a label and proves nothing by itself. Comparing it first tells a different key
    // apart from a changed file, which ends in BadSignature.
    if (sig->keyId != key->keyId)
        return SignatureCheck::WrongKey;

    // The full 64-byte output without a key. BLAKE2b gives an unrelated value for another output
    // length, so a shorter buffer would make valid signatures fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(package.constData()),
                       size_t(package.size()), nullptr, 0);
    if (!verify(hash.data(), hash.size(), sig->signature, *key))
        return SignatureCheck::BadSignature;

    // The global signature covers the file's signature followed by the trusted comment.
    QByteArray covered(reinterpret_cast<const char*>(sig->signature.data()),
                       qsizetype(sig->signature.size()));
    // With a 20-byte comment, 64 + 20 = 84 bytes are verified. Including the signature ties the
    // comment to this package: one copied from another signature file fails.
    covered += sig->trustedComment;
    if (!verify(reinterpret_cast<const unsigned char*>(covered.constData()), size_t(covered.size()),
                sig->globalSignature, *key)) {
        return SignatureCheck::BadTrustedComment;
    }
    return SignatureCheck::Valid;
}

bool isUsablePublicKey(const QString& publicKey) {
    return readPublicKey(publicKey).has_value();
}
