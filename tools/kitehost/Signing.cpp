#include "Signing.h"

#include "common/Handles.h"
#include "common/Platform.h"
#include "common/Sha256.h"
#include "installer/Manifest.h"
#include "installer/Signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kitehost {

namespace {

constexpr ULONG kCoordinateBytes = 32;
constexpr std::size_t kPointBytes = 65;
// ECPrivateKey (RFC 5915) of a P-256 key, DER: version 1, the 32 bytes of d, the curve's name
// (prime256v1) and the public point. Every such key has this layout, so the file is these bytes
// with d and the point put in.
const unsigned char kDerBeforeScalar[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
const unsigned char kDerBeforePoint[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                         0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00};
constexpr char kPemBegin[] = "-----BEGIN EC PRIVATE KEY-----";
constexpr char kPemEnd[] = "-----END EC PRIVATE KEY-----";

using Bytes = std::vector<unsigned char>;

// kitehost runs as administrator like any host: the CNG calls that only signing needs come from
// the system folder's bcrypt.dll, as the library's own do, never from a copy beside the program.
// Null when the system's bcrypt.dll lacks them.
template <typename Call>
Call SystemCng(const char* name) {
    static const HMODULE bcrypt =
        ::LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return bcrypt == nullptr
               ? nullptr
               : reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(bcrypt, name)));
}

#define KITE_SYSTEM_CNG(name) SystemCng<decltype(&::name)>(#name)

void Append(Bytes& bytes, const unsigned char* more, std::size_t count) {
    bytes.insert(bytes.end(), more, more + count);
}

bool Matches(const Bytes& bytes, std::size_t at, const unsigned char* expected, std::size_t count) {
    return bytes.size() >= at + count && std::memcmp(bytes.data() + at, expected, count) == 0;
}

// A BCRYPT_ECCPRIVATE_BLOB: its header, then X, Y and d.
Bytes PrivateBlob(const SigningKey& key) {
    const BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kCoordinateBytes};
    Bytes blob(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    Append(blob, key.point.data() + 1, kPointBytes - 1);
    Append(blob, key.scalar.data(), key.scalar.size());
    return blob;
}

}  // namespace

bool GenerateSigningKey(SigningKey& key) {
    kite::UniqueHashAlgorithm algorithm;
    kite::UniqueCngKey pair;
    Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
    ULONG written = 0;
    const auto generate = KITE_SYSTEM_CNG(BCryptGenerateKeyPair);
    const auto finalize = KITE_SYSTEM_CNG(BCryptFinalizeKeyPair);
    const auto exportKey = KITE_SYSTEM_CNG(BCryptExportKey);
    if (!generate || !finalize || !exportKey ||
        !BCRYPT_SUCCESS(kite::Platform().BCryptOpenAlgorithmProvider(
            algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(generate(algorithm.get(), pair.put(), 256, 0)) ||
        !BCRYPT_SUCCESS(finalize(pair.get(), 0)) ||
        !BCRYPT_SUCCESS(exportKey(pair.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                  static_cast<ULONG>(blob.size()), &written, 0)) ||
        written != blob.size()) {
        return false;
    }
    const unsigned char* x = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
    key.point.assign(1, 0x04);
    Append(key.point, x, 2 * kCoordinateBytes);
    key.scalar.assign(x + 2 * kCoordinateBytes, x + 3 * kCoordinateBytes);
    return true;
}

std::string KeyFileText(const SigningKey& key) {
    Bytes der(std::begin(kDerBeforeScalar), std::end(kDerBeforeScalar));
    Append(der, key.scalar.data(), key.scalar.size());
    Append(der, kDerBeforePoint, sizeof kDerBeforePoint);
    Append(der, key.point.data(), key.point.size());
    const std::string body = kite::EncodeBase64(der);
    std::string text = std::string(kPemBegin) + "\n";
    for (std::size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
    return text + kPemEnd + "\n";
}

bool ReadKeyFileText(const std::string& text, SigningKey& key) {
    const std::size_t begin = text.find(kPemBegin);
    const std::size_t end = text.find(kPemEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
    std::string body;
    for (std::size_t i = begin + std::strlen(kPemBegin); i < end; ++i) {
        if (text[i] != '\r' && text[i] != '\n') body += text[i];
    }
    Bytes der;
    const std::size_t scalarAt = sizeof kDerBeforeScalar;
    const std::size_t pointAt = scalarAt + kCoordinateBytes + sizeof kDerBeforePoint;
    if (!kite::DecodeBase64(body, der) || der.size() != pointAt + kPointBytes ||
        !Matches(der, 0, kDerBeforeScalar, scalarAt) ||
        !Matches(der, scalarAt + kCoordinateBytes, kDerBeforePoint, sizeof kDerBeforePoint) ||
        der[pointAt] != 0x04) {
        return false;
    }
    key.scalar.assign(der.begin() + scalarAt, der.begin() + scalarAt + kCoordinateBytes);
    key.point.assign(der.begin() + pointAt, der.end());
    return true;
}

std::string PublicKeyText(const SigningKey& key) { return kite::EncodeBase64(key.point); }

std::vector<unsigned char> SignText(const std::string& text, const SigningKey& key) {
    Bytes digest = kite::Sha256OfText(text);
    Bytes blob = PrivateBlob(key);
    Bytes signature(2 * kCoordinateBytes);
    kite::UniqueHashAlgorithm algorithm;
    kite::UniqueCngKey pair;
    ULONG written = 0;
    kite::PlatformCalls& cng = kite::Platform();
    const auto sign = KITE_SYSTEM_CNG(BCryptSignHash);
    if (digest.empty() || !sign ||
        !BCRYPT_SUCCESS(cng.BCryptOpenAlgorithmProvider(algorithm.put(),
                                                        BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(cng.BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                                pair.put(), blob.data(),
                                                static_cast<ULONG>(blob.size()), 0)) ||
        !BCRYPT_SUCCESS(sign(pair.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                             signature.data(), static_cast<ULONG>(signature.size()), &written,
                             0)) ||
        written != signature.size()) {
        return Bytes();
    }
    // A key file whose point is not d's would sign what no trusted copy of it verifies.
    if (kite::VerifyP256Signature(text, signature, key.point) != 0) return Bytes();
    return signature;
}

std::string SignManifestText(const std::string& text, const SigningKey& key) {
    const std::size_t close = text.rfind("</commands>");
    const Bytes signature = SignText(text, key);
    if (close == std::string::npos || signature.empty()) return std::string();
    std::string signedText = text;
    signedText.insert(close, "<signature>" + kite::EncodeBase64(signature) + "</signature>");
    return signedText;
}

std::string FillDigests(const std::string& manifest, bool dropSignatures) {
    kite::ptree tree = kite::ParseManifest(manifest.c_str());
    kite::ptree& commands = tree.get_child("commands");
    if (dropSignatures) commands.erase("signature");
    for (kite::ptree::value_type& child : commands) {
        if (child.first != "command") continue;
        const std::string src = child.second.get<std::string>("src");
        kite::UniqueHandle file(::CreateFileA(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        const std::string digest = file ? kite::Sha256OfFile(file.get()) : std::string();
        if (digest.empty()) throw SourceUnreadable(src);
        child.second.put("sha256", digest);
    }
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 2));
    return out.str();
}

}  // namespace kitehost
