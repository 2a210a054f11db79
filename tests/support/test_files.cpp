// What the tests of every tree share: scratch folders, whole files, package pieces, hex, text
// and the test keys.
#include "support/test_files.h"

#include <cryptopp/base64.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "signature/signature.h"
#include "signing/signing.h"
#include "stream/stream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sfx::testing_support {

namespace fs = std::filesystem;

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

ScratchFolder::ScratchFolder(const std::wstring& name) {
    static int counter = 0;
#ifdef _WIN32
    const fs::path root = L"C:\\";
#else
    const fs::path root = fs::temp_directory_path();
#endif
    path_ =
        (root / (name + L"-" + std::to_wstring(ProcessId()) + L"-" + std::to_wstring(++counter)))
            .wstring();
    RemoveTree(path_);
    fs::create_directories(fs::path(path_));
}

ScratchFolder::~ScratchFolder() {
    RemoveTree(path_);
}

std::wstring ScratchFolder::Path(const std::wstring& name) const {
    return (fs::path(path_) / name).wstring();
}

std::wstring ScratchFolder::MakeFolder(const std::wstring& name) const {
    const std::wstring path = Path(name);
    fs::create_directories(fs::path(path));
    return path;
}

std::wstring ScratchFolder::Write(const std::wstring& name, const Bytes& bytes) const {
    const std::wstring path = Path(name);
    CUFile file;
    if (file.CreateForWrite(path)) {
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    }
    return path;
}

std::wstring ScratchFolder::Write(const std::wstring& name, const std::string& bytes) const {
    return Write(name, ToBytes(bytes));
}

#ifndef _WIN32
// Windows has its own, through the stub's removal (support.cpp).
void RemoveTree(const std::wstring& path) {
    std::error_code ignored;
    fs::remove_all(fs::path(path), ignored);
}
#endif

Bytes ReadAll(const std::wstring& path) {
    CUFile file;
    if (!file.OpenForRead(path)) return {};
    Bytes bytes(file.GetSize());
    file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    return bytes;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const uint8_t* bytes, size_t count, HexCase letters) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    const char* digits = letters == HexCase::kLower ? kLower : kUpper;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string Hex(const Bytes& bytes, HexCase letters) {
    return Hex(bytes.data(), bytes.size(), letters);
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes Text(size_t size) {
    return Bytes(size, 'x');
}

Bytes Text(size_t size, unsigned seed, unsigned words) {
    Bytes bytes;
    while (bytes.size() < size) {
        const std::string word =
            "w" + std::to_string((seed = seed * 1103515245 + 12345) % words) + " ";
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(size);
    return bytes;
}

Bytes TextLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return ToBytes(text);
}

std::wstring SourcePath(const std::string& path) {
#ifdef _WIN32
    std::wstring out = L"Z:";  // Wine's view of the Linux file system
    for (const char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
#else
    return std::wstring(path.begin(), path.end());
#endif
}

namespace {

bool Wide(const Bytes& image) {
    const uint32_t header = U32(image, 0x3C);
    const uint16_t machine = static_cast<uint16_t>(image[header + 4] | (image[header + 5] << 8));
    return machine == 0x8664;
}

}  // namespace

Bytes PeImage(uint16_t machine, uint32_t checksum, size_t bodySize) {
    const uint32_t header = 0x80;
    const bool wide = machine == 0x8664;
    Bytes image(0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    PutU32(image, 0x3C, header);
    std::memcpy(&image[header], "PE\0\0", 4);
    image[header + 4] = static_cast<uint8_t>(machine);
    image[header + 5] = static_cast<uint8_t>(machine >> 8);
    image[header + 20] = wide ? 240 : 224;  // optional header size
    const uint32_t optional = header + 24;
    image[optional] = 0x0B;
    image[optional + 1] = wide ? 0x02 : 0x01;
    PutU32(image, optional + 64, checksum);
    PutU32(image, optional + (wide ? 108 : 92), 16);  // data directories
    for (size_t i = 0; i < bodySize; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
    return image;
}

size_t ChecksumOffset(const Bytes& image) {
    return U32(image, 0x3C) + 24 + 64;
}

size_t CertificateEntryOffset(const Bytes& image) {
    return U32(image, 0x3C) + 24 + (Wide(image) ? 144 : 128);
}

void SignForWindows(Bytes& file, uint32_t certificateSize) {
    const size_t entry = CertificateEntryOffset(file);
    size_t table = U32(file, entry);
    if (table == 0) {
        file.resize((file.size() + 7) / 8 * 8, 0);
        table = file.size();
    }
    file.resize(table);  // a second signature replaces the table with a larger one
    Bytes certificate(certificateSize, 0x5A);
    PutU32(certificate, 0, certificateSize);
    PutU32(certificate, 4, 0x00020200);  // revision 2, PKCS#7 signed data
    file.insert(file.end(), certificate.begin(), certificate.end());
    PutU32(file, entry, static_cast<uint32_t>(table));
    PutU32(file, entry + 4, certificateSize);
    PutU32(file, ChecksumOffset(file), static_cast<uint32_t>(file.size() * 3 + certificateSize));
}

Bytes Chunk(const char* tag, const Bytes& body) {
    Bytes out(tag, tag + 4);
    AppendU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Numbers(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (const uint32_t v : values) AppendU32(out, v);
    return out;
}

Bytes Mode(const std::string& text) {
    return Chunk("MODE", ToBytes(text));
}

Bytes File(const std::string& name, uint32_t offset, uint32_t length, uint32_t time) {
    return Chunk("FILE", Join({Chunk("NAME", ToBytes(name)),
                               Chunk("PTRL", Numbers({offset, length, time}))}));
}

Bytes ZlibStoredRecord(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const auto n = static_cast<uint16_t>(data.size());
    Bytes stream = {0x78,
                    0x01,
                    0x01,
                    static_cast<uint8_t>(n),
                    static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(~n),
                    static_cast<uint8_t>(~n >> 8)};
    stream.insert(stream.end(), data.begin(), data.end());
    const uint32_t adler = (b << 16) | a;
    for (int i = 3; i >= 0; --i) stream.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    Bytes record = ToBytes("QELsetupFPkgFile");
    AppendU32(record, static_cast<uint32_t>(data.size()));
    AppendU32(record, static_cast<uint32_t>(stream.size()));
    record.insert(record.end(), stream.begin(), stream.end());
    return record;
}

const Bytes kStoredHello = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h',
                            'e',  'l',  'l',  'o',  0x06, 0x2C, 0x02, 0x15};

const DsaSigningKey& TestKey(int index) {
    static std::unique_ptr<DsaSigningKey> keys[4];
    static std::string errors[4];
    if (index < 0 || index > 3) throw std::out_of_range("test keys are 0 to 3");
    if (!keys[index] && errors[index].empty()) {
        const Bytes pem = ReadAll(SourcePath(std::string(SFX_TEST_KEY_DIR) + "/test-private-" +
                                             std::to_string(index) + ".pem"));
        keys[index] = DsaSigningKey::FromPem(std::string(pem.begin(), pem.end()), &errors[index]);
        if (!keys[index] && errors[index].empty()) errors[index] = "no reason given";
    }
    if (!keys[index]) {
        throw std::runtime_error("test key " + std::to_string(index) +
                                 " did not load: " + errors[index]);
    }
    return *keys[index];
}

namespace {

using EcdsaP256 = CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>;

// Test P-256 key `index`, read from its PKCS#8 PEM once.
const EcdsaP256::PrivateKey& P256PrivateKey(int index) {
    static std::unique_ptr<EcdsaP256::PrivateKey> keys[4];
    if (index < 0 || index > 3) throw std::out_of_range("test P-256 keys are 0 to 3");
    if (!keys[index]) {
        const Bytes pem = ReadAll(SourcePath(std::string(SFX_TEST_KEY_DIR) + "/test-p256-private-" +
                                             std::to_string(index) + ".pem"));
        std::string text(pem.begin(), pem.end());
        const std::string begin = "-----BEGIN PRIVATE KEY-----";
        const size_t from = text.find(begin);
        const size_t to = text.find("-----END PRIVATE KEY-----");
        if (from == std::string::npos || to == std::string::npos) {
            throw std::runtime_error("test P-256 key " + std::to_string(index) +
                                     " is no PKCS#8 PEM");
        }
        CryptoPP::ByteQueue der;
        CryptoPP::Base64Decoder decoder(new CryptoPP::Redirector(der));
        decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data() + from + begin.size()),
                    to - from - begin.size());
        decoder.MessageEnd();
        auto key = std::make_unique<EcdsaP256::PrivateKey>();
        key->Load(der);
        keys[index] = std::move(key);
    }
    return *keys[index];
}

EcdsaP256::PublicKey P256Public(int index) {
    EcdsaP256::PublicKey key;
    P256PrivateKey(index).MakePublicKey(key);
    return key;
}

bool IsPeImage(const Bytes& bytes) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    const size_t header = U32(bytes, 0x3C);
    return header + 4 <= bytes.size() && std::memcmp(&bytes[header], "PE\0\0", 4) == 0;
}

}  // namespace

bool SameKey(const P256PublicKey& a, const P256PublicKey& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

P256PublicKey TestP256PublicKey(int index) {
    const EcdsaP256::PublicKey publicKey = P256Public(index);
    const CryptoPP::ECP::Point& point = publicKey.GetPublicElement();
    P256PublicKey key;
    point.x.Encode(key.x, sizeof(key.x));
    point.y.Encode(key.y, sizeof(key.y));
    return key;
}

Bytes TestP256KeyId(int index) {
    EcdsaP256::PublicKey key = P256Public(index);
    key.AccessGroupParameters().SetEncodeAsOID(true);
    key.AccessGroupParameters().SetPointCompression(false);
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(der.data()),
                                       der.size());
    return Bytes(digest, digest + kKeyIdSize);
}

Bytes SignP256(const Bytes& message, int index) {
    CryptoPP::AutoSeededRandomPool random;
    const EcdsaP256::Signer signer(P256PrivateKey(index));
    Bytes signature(signer.MaxSignatureLength());
    const size_t length =
        signer.SignMessage(random, message.data(), message.size(), signature.data());
    if (length != kP256SignatureSize) throw std::runtime_error("r || s is not 64 bytes");
    signature.resize(length);
    return signature;
}

Bytes P256Block(const Bytes& signature, const Bytes& keyId) {
    Bytes block = signature;
    block.insert(block.end(), keyId.begin(), keyId.end());
    block.push_back(kP256BlockVersion);
    block.insert(block.end(), 7, 0);
    block.insert(block.end(), kP256BlockMagic, kP256BlockMagic + kBlockMagicSize);
    return block;
}

void AppendP256Signature(Bytes& bytes, int index) {
    Bytes message = bytes;
    if (IsPeImage(bytes)) {
        std::fill_n(message.begin() + static_cast<long>(ChecksumOffset(bytes)), 4, 0);
        std::fill_n(message.begin() + static_cast<long>(CertificateEntryOffset(bytes)), 8, 0);
    }
    const Bytes block = P256Block(SignP256(message, index), TestP256KeyId(index));
    bytes.insert(bytes.end(), block.begin(), block.end());
}

}  // namespace sfx::testing_support
