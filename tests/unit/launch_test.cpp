// The child's command line: the quoted program path, then the arguments unchanged.
#include "launch/launch.h"

#include <gtest/gtest.h>

namespace sfx {
namespace {

TEST(LaunchCommandLine, Forms) {
    const std::wstring program = L"C:\\W\\corvane.setup";
    const std::wstring none;
    const std::wstring two = L"/a  /b";
    EXPECT_EQ(BuildLaunchCommandLine(program, nullptr), L"\"C:\\W\\corvane.setup\"");
    EXPECT_EQ(BuildLaunchCommandLine(program, &none), L"\"C:\\W\\corvane.setup\" ");
    EXPECT_EQ(BuildLaunchCommandLine(program, &two), L"\"C:\\W\\corvane.setup\" /a  /b");
    const std::wstring quoted = L"\"x y\" %TMPPATH%";
    EXPECT_EQ(BuildLaunchCommandLine(program, &quoted),
              L"\"C:\\W\\corvane.setup\" \"x y\" %TMPPATH%");
}

TEST(LaunchCommandLine, BuiltAtItsRealLengthUpToThePlatformLimit) {
    const std::wstring program = L"C:\\p.exe";  // 10 characters with its quotes, then a blank
    const std::wstring fits(kMaxCommandLine - 11, L'x');
    EXPECT_EQ(BuildLaunchCommandLine(program, &fits).size(), kMaxCommandLine);
    const std::wstring longer(kMaxCommandLine - 10, L'x');
    EXPECT_TRUE(BuildLaunchCommandLine(program, &longer).empty()) << "refused, never cut";
    const std::wstring old259(259 - 11, L'y');  // what once had to fit a 260-character buffer
    EXPECT_EQ(BuildLaunchCommandLine(program, &old259).size(), 259u);
}

}  // namespace
}  // namespace sfx
