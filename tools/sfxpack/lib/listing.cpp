// What list shows: the size each listed file will have and its ratio, and the text table with
// its columns measured in terminal columns rather than bytes.
#include <algorithm>
#include <iterator>

#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Characters a terminal draws over the one before, or not at all: the combining marks of the
// common scripts, Hangul's medial and final jamo (drawn into the syllable they follow), the
// zero-width and direction marks, variation selectors and tags. Sorted.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x061C, 0x061C},   {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},
    {0x0711, 0x0711}, {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x0900, 0x0902},   {0x093A, 0x093A},
    {0x093C, 0x093C}, {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1160, 0x11FF},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0x20D0, 0x20FF},
    {0x302A, 0x302D}, {0x3099, 0x309A},   {0xD7B0, 0xD7FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth characters: Hangul's initial jamo and syllables, the CJK
// ideographs, kana and punctuation, fullwidth forms, and the emoji drawn as pictures. Sorted.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x3029},
    {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t c) {
    const CodeRange* after = std::upper_bound(
        std::begin(ranges), std::end(ranges), c,
        [](char32_t value, const CodeRange& range) { return value < range.first; });
    return after != std::begin(ranges) && c <= (after - 1)->last;
}

// C0, DEL and C1.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The columns one character takes. Control characters take none: list shows them as '?'.
size_t CharacterWidth(char32_t c) {
    if (IsControl(c)) return 0;
    if (InRanges(kZeroWidth, c)) return 0;
    return InRanges(kWide, c) ? 2 : 1;
}

// The character that starts at text[at], and the bytes it takes; a byte that starts no
// well-formed UTF-8 sequence (an overlong form, a surrogate, beyond U+10FFFF, cut short) is one
// character of its own, which a terminal shows as one replacement character.
char32_t NextCharacter(const std::string& text, size_t at, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    length = 1;
    size_t more = 0;
    char32_t c = lead;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else if (lead >= 0x80) {
        return 0xFFFD;
    }
    if (more > text.size() - at - 1) return 0xFFFD;
    for (size_t i = 1; i <= more; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    length = more + 1;
    return c;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        width += CharacterWidth(NextCharacter(text, at, length));
    }
    return width;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = NextCharacter(text, at, length);
        // The embeddings, overrides and isolates reorder what follows them on the line.
        const bool hidden =
            IsControl(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        shown += hidden ? std::string("?") : text.substr(at, length);
    }
    return shown;
}

std::string FormatTable(const std::vector<TableColumn>& columns,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        widths[i] = DisplayWidth(Printable(columns[i].heading));
        for (const std::vector<std::string>& row : rows) {
            if (i < row.size()) widths[i] = std::max(widths[i], DisplayWidth(Printable(row[i])));
        }
    }
    std::string text;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "  ";
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string cell = i < cells.size() ? Printable(cells[i]) : std::string();
            const std::string padding(widths[i] - DisplayWidth(cell), ' ');
            if (i + 1 == columns.size()) {
                out += cell;  // the last column ends the line: nothing after it to push
            } else {
                out += columns[i].right ? padding + cell : cell + padding;
                out += "  ";
            }
        }
        // A row whose last cell is empty ends where its last cell would start, not in blanks.
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    };
    std::vector<std::string> headings;
    headings.reserve(columns.size());
    for (const TableColumn& column : columns) headings.push_back(column.heading);
    line(headings);
    for (const std::vector<std::string>& row : rows) line(row);
    return text;
}

WrittenSize ReadWrittenSize(SfxArchive& archive, const PackedFileEntry& entry) {
    WrittenSize written;
    if (!entry.unpack) {
        // It lies in the working folder as stored, a record left packed included.
        written.known = true;
        written.size = written.unpacked = written.packed = entry.length;
        return written;
    }
    uint8_t magic[kRecordMagicSize] = {};
    uint32_t unpacked = 0;
    if (entry.length >= kRecordHeaderSize &&
        ReadAt(archive.stream, entry.offset, magic, kRecordMagicSize) && RecordMethod(magic) != 0 &&
        ReadUInt32LEAt(archive.stream, uint64_t{entry.offset} + kRecordMagicSize, unpacked)) {
        written.known = true;
        written.packed = entry.length;
        written.unpacked = unpacked;
        written.size = entry.sliced ? entry.sliceLength : unpacked;
        written.shared = entry.sliced;
    }
    return written;
}

std::string RatioText(uint32_t packed, uint32_t unpacked) {
    if (unpacked == 0) return "-";
    // Tenths of a percent, rounded half up; 64 bits hold packed * 1000.
    const uint64_t tenths = (uint64_t{packed} * 1000 + unpacked / 2) / unpacked;
    if (tenths >= 10000) return ">999%";
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

}  // namespace sfx::pack
