// Writes, for bench/run-large-entry, a signed package whose one listed file is a large zlib
// record marked to be unpacked ("UNPK"), which sfxpack does not write yet. Streamed: the
// record is deflated as it is written, and the closing block signs the file as it lies on
// disk, so memory stays small whatever SIZE.
//
//   bench_large_package STUB MAIN_PROGRAM PRIVATE_KEY.pem SIZE OUT.exe
//
// The file's bytes are pseudo-random (a packer gains nothing on them). MAIN_PROGRAM is stored
// as a zlib record, the directory as well; the key must be one the stub trusts.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "record/record.h"
#include "signature/signature.h"
#include "signing/signing.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_large_package: %s\n", why.c_str());
    std::exit(1);
}

// Appends a zlib record of `size` pseudo-random bytes, deflated piece by piece.
void WriteLargeRecord(std::FILE* out, uint32_t size) {
    const long headerAt = std::ftell(out);
    uint8_t header[sfx::kRecordHeaderSize];
    sfx::PutRecordHeader(header, sfx::kMethodZlib, size, 0);
    std::fwrite(header, 1, sizeof(header), out);
    z_stream stream = {};
    if (deflateInit(&stream, 1) != Z_OK) Fail("deflateInit");
    const uint32_t piece = 1u << 20;
    std::vector<uint8_t> in(piece);
    std::vector<uint8_t> packed(deflateBound(&stream, piece) + 64);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t packedLength = 0;
    for (uint32_t done = 0; done <= size;) {
        const uint32_t count = size - done < piece ? size - done : piece;
        for (uint32_t i = 0; i < count; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            in[i] = static_cast<uint8_t>(state);
        }
        stream.next_in = in.data();
        stream.avail_in = count;
        const int flush = done + count == size ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = packed.data();
            stream.avail_out = static_cast<uInt>(packed.size());
            result = deflate(&stream, flush);
            const auto produced = static_cast<uint32_t>(packed.size() - stream.avail_out);
            std::fwrite(packed.data(), 1, produced, out);
            packedLength += produced;
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        done += count;
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    const long end = std::ftell(out);
    sfx::StoreUInt32LE(header + sfx::kRecordPackedLengthOffset, packedLength);
    std::fseek(out, headerAt, SEEK_SET);
    std::fwrite(header, 1, sizeof(header), out);
    std::fseek(out, end, SEEK_SET);
}

std::wstring Wide(const char* path) {
    std::wstring wide;
    for (const char* c = path; *c; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) Fail("usage: bench_large_package STUB MAIN_PROGRAM KEY.pem SIZE OUT.exe");
    const Bytes stub = ReadFile(argv[1]);
    const Bytes program = ReadFile(argv[2]);
    const Bytes pem = ReadFile(argv[3]);
    std::string error;
    const auto key = sfx::DsaSigningKey::FromPem(std::string(pem.begin(), pem.end()), &error);
    if (stub.empty() || program.empty() || !key) Fail("inputs not readable: " + error);
    const auto size = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));

    std::FILE* out = std::fopen(argv[5], "wb");
    if (!out) Fail("cannot write the package");
    const Bytes block(sfx::kRawBlockSize, 0);  // the blocks inside are not checked by the stub
    std::fwrite(stub.data(), 1, stub.size(), out);
    std::fwrite(block.data(), 1, block.size(), out);
    sfx::DirectoryContents contents;
    contents.storedName = "Large";
    Bytes record;
    if (sfx::PackRecord(program.data(), static_cast<uint32_t>(program.size()), sfx::kMethodZlib,
                        record) != 0) {
        Fail("cannot pack the main program");
    }
    contents.mainProgramOffset = static_cast<uint32_t>(std::ftell(out));
    contents.mainProgramLength = static_cast<uint32_t>(record.size());
    std::fwrite(record.data(), 1, record.size(), out);
    std::fwrite(block.data(), 1, block.size(), out);
    sfx::DirectoryEntry entry{"large.bin", static_cast<uint32_t>(std::ftell(out)), 0, 1700000000};
    WriteLargeRecord(out, size);
    entry.length = static_cast<uint32_t>(std::ftell(out)) - entry.offset;
    entry.path = "payload/large.bin";
    entry.unpack = true;
    std::fwrite(block.data(), 1, block.size(), out);
    contents.entries.push_back(entry);
    const Bytes directory = sfx::BuildDirectory(contents);
    sfx::PackRecord(directory.data(), static_cast<uint32_t>(directory.size()), sfx::kMethodZlib,
                    record);
    const auto directoryOffset = static_cast<uint32_t>(std::ftell(out));
    std::fwrite(record.data(), 1, record.size(), out);
    std::fwrite(block.data(), 1, block.size(), out);
    const Bytes trailer = sfx::BuildTrailer(directoryOffset);
    std::fwrite(trailer.data(), 1, trailer.size(), out);
    const auto signedLength = static_cast<uint32_t>(std::ftell(out));
    std::fclose(out);

    uint8_t digest[16];
    if (sfx::Md5OfSignedRange(Wide(argv[5]), signedLength, digest, nullptr) != sfx::kOk) {
        Fail("cannot read the package back");
    }
    uint8_t signature[40];
    key->Sign(digest, sizeof(digest), signature);
    const Bytes closing = sfx::MakeRawBlock(signature);
    out = std::fopen(argv[5], "ab");
    std::fwrite(closing.data(), 1, closing.size(), out);
    std::fclose(out);
    return 0;
}
