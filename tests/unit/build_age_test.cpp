// The build-age decision: more than 180 days after the build day's local midnight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "probe/probe.h"

namespace sfx {
namespace {

// Local midnight of a day, as the decision computes it.
int64_t Midnight(int year, int month, int day) {
    std::tm date = {};
    date.tm_mday = day;
    date.tm_mon = month;
    date.tm_year = year - 1900;
    date.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&date));
}

constexpr int64_t k180Days = 15552000;

TEST(BuildAge, ExactlyOneHundredEightyDaysIsNotTooOldOneSecondMoreIs) {
    const int64_t built = Midnight(2012, 6, 3);  // "Jul  3 2012"
    struct Case {
        int64_t now;
        bool tooOld;
    };
    for (const Case& c : {Case{built - 86400, false}, Case{built, false},
                          Case{built + k180Days - 1, false}, Case{built + k180Days, false},
                          Case{built + k180Days + 1, true}, Case{built + 10 * k180Days, true}}) {
        EXPECT_EQ(IsBuildTooOldAt("Jul  3 2012", c.now), c.tooOld) << c.now - built;
    }
}

TEST(BuildAge, InAZoneWithoutDaylightSavingTheLimitIsThe30thOfDecember) {
#ifdef _WIN32
    _putenv("TZ=UTC0");
    _tzset();
#else
    setenv("TZ", "UTC0", 1);
    tzset();
#endif
    const int64_t december30 = 1356825600;  // 2012-12-30 00:00:00 UTC
    EXPECT_FALSE(IsBuildTooOldAt("Jul  3 2012", december30));
    EXPECT_TRUE(IsBuildTooOldAt("Jul  3 2012", december30 + 1));
}

// Natively only: the Windows C runtime reads no POSIX daylight-saving rules from TZ.
#ifndef _WIN32
TEST(BuildAge, InAZoneWithDaylightSavingTheBuildDayStartsInSummerTime) {
    // Central European time: the build day starts at 22:00 UTC the day before, in summer time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const int64_t limit = 1356818400;  // 2012-07-02 22:00:00 UTC + 180 days: 2012-12-29 22:00 UTC
    EXPECT_FALSE(IsBuildTooOldAt("Jul  3 2012", limit));
    EXPECT_TRUE(IsBuildTooOldAt("Jul  3 2012", limit + 1));
    setenv("TZ", "UTC0", 1);
    tzset();
}
#endif

TEST(BuildAge, MonthsAreReadFromTheTableJanuaryFirst) {
    const int64_t january = Midnight(2020, 0, 15);
    EXPECT_FALSE(IsBuildTooOldAt("Jan 15 2020", january + k180Days));
    EXPECT_TRUE(IsBuildTooOldAt("Jan 15 2020", january + k180Days + 1));
    const int64_t december = Midnight(2020, 11, 1);
    EXPECT_TRUE(IsBuildTooOldAt("Dec  1 2020", december + k180Days + 1));
}

TEST(BuildAge, UnreadableDatesAreNotTooOld) {
    // Letters that straddle two names of the month table are no month either.
    for (const char* date : {"", "Foo  1 2000", "Ja 1 2000", "anb 1 2000", "Jul", "anF 1 2000",
                             "nFe 1 2000", "ecX 1 2000", "cJu 1 2000"}) {
        EXPECT_FALSE(IsBuildTooOldAt(date, 4000000000LL)) << date;
    }
}

TEST(BuildAge, TheProgramCarriesADateInTheCompilersForm) {
    const std::string date = BuildDate();
    ASSERT_EQ(date.size(), 11u);
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
}

}  // namespace
}  // namespace sfx
