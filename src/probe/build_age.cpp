// The age of the stub's build: more than 180 days after the start of its build day.
#include <cstring>
#include <ctime>

#include "probe/probe.h"

namespace sfx {
namespace {

constexpr int64_t kAgeLimitSeconds = 15552000;  // 180 days of 86,400 seconds
const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

int64_t LocalMidnight(int year, int month, int day) {
    std::tm date = {};
    date.tm_mday = day;
    date.tm_mon = month;
    date.tm_year = year - 1900;
    date.tm_isdst = -1;  // the library decides
#ifdef _WIN32
    return _mktime64(&date);
#else
    return static_cast<int64_t>(std::mktime(&date));
#endif
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads as scanf's "%d" does: blanks, a sign, digits. False when no digit comes.
bool ReadNumber(const char*& text, int& value) {
    while (IsBlank(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text < '0' || *text > '9') return false;
    long long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (number < 100000000) number = number * 10 + (*text - '0');  // no date gets near
    }
    value = static_cast<int>(negative ? -number : number);
    return true;
}

// "%3s %d %d", by hand: the stub carries no scanf.
bool ParseBuildDate(const char* text, char (&month)[4], int& day, int& year) {
    while (IsBlank(*text)) ++text;
    int length = 0;
    while (length < 3 && *text != '\0' && !IsBlank(*text)) month[length++] = *text++;
    month[length] = '\0';
    return length > 0 && ReadNumber(text, day) && ReadNumber(text, year);
}

}  // namespace

bool IsBuildTooOldAt(const char* buildDate, int64_t now) {
    char month[4] = {};
    int day = 0;
    int year = 0;
    if (!ParseBuildDate(buildDate, month, day, year)) return false;
    // A month is one of the table's three-letter names, never letters across two of them
    // ("anF" is no month).
    int index = -1;
    for (int i = 0; i < 12 && std::strlen(month) == 3; ++i) {
        if (std::strncmp(kMonths + 3 * i, month, 3) == 0) index = i;
    }
    if (index < 0) return false;
    const int64_t built = LocalMidnight(year, index, day);
    if (built == -1) return false;
    return built + kAgeLimitSeconds < now;
}

const char* BuildDate() {
#ifdef SFX_BUILD_DATE
    return SFX_BUILD_DATE;
#else
    return __DATE__;
#endif
}

}  // namespace sfx
