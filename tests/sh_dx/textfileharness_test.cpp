#include "clients/velkoeyedx/sh_dx/textfileharness.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "sh_dx/scenefolder.h"
#include "support/filebytes.h"

namespace {

// Runs the harness in a fresh current folder; what it prints is kept.
class TextFileHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strOldFolder = std::filesystem::current_path().string();
        ASSERT_EQ(::chdir(m_files.Path("").c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(::chdir(m_strOldFolder.c_str()), 0); }

    int Run(std::string& strPrinted) {
        std::FILE* pOut = std::tmpfile();
        const int nResult = RunTextFileHarness(pOut);
        std::rewind(pOut);
        char buffer[512];
        strPrinted.clear();
        while (std::fgets(buffer, sizeof(buffer), pOut)) {
            strPrinted += buffer;
        }
        std::fclose(pOut);
        return nResult;
    }

    velkotest::CSceneFolder m_files;
    std::string m_strOldFolder;
};

TEST_F(TextFileHarnessTest, ReadsAndCopiesInTheInputsEncoding) {
    // Ten UTF-16 big-endian lines, LF and CR LF ends mixed, the last without.
    std::string strInput = "\xFE\xFF";
    std::string strCopy = "\xFE\xFF";
    for (int i = 0; i < 10; ++i) {
        const std::string strUnits = std::string("\0l\0i\0n\0e\0 ", 10) + '\0' + char('0' + i);
        strInput += strUnits;
        if (i < 9) {
            strInput += i % 2 ? std::string("\0\r\0\n", 4) : std::string("\0\n", 2);
        }
        strCopy += strUnits + std::string("\0\r\0\n", 4);
    }
    m_files.Write(kHarnessInput, strInput);

    // Each pass is timed within the run: its seconds, rounded and at least 1,
    // are at most the run's own, rounded the same way from the same clock. A
    // stalled machine may make them more than one; nothing bounds them from
    // below but 1, since a pass may be quick however long the run.
    std::string strPrinted;
    const auto tBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(strPrinted), 0);
    const auto nRunMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - tBefore)
                            .count();
    const int nMostSeconds = std::max(static_cast<int>((nRunMs + 500) / 1000), 1);
    std::smatch match;
    const bool bPrinted =
        std::regex_match(strPrinted, match,
                         std::regex("Read 10 lines in ([1-9][0-9]*) seconds \\(([0-9]+) "
                                    "lines per second\\)\n10 lines copied in ([1-9][0-9]*) "
                                    "seconds \\(([0-9]+) lines per second\\)\n"));
    EXPECT_TRUE(bPrinted) << strPrinted;
    if (bPrinted) {
        EXPECT_LE(std::stoi(match[1]), nMostSeconds) << strPrinted;
        EXPECT_LE(std::stoi(match[3]), nMostSeconds) << strPrinted;
        EXPECT_EQ(std::stoi(match[2]), 10 / std::stoi(match[1])) << strPrinted;
        EXPECT_EQ(std::stoi(match[4]), 10 / std::stoi(match[3])) << strPrinted;
    }
    EXPECT_EQ(velkotest::ReadFileBytes(kHarnessOutput), strCopy);
}

TEST_F(TextFileHarnessTest, MissingInputPrintsOneErrorLine) {
    std::string strPrinted;
    EXPECT_EQ(Run(strPrinted), 1);
    EXPECT_EQ(
        strPrinted,
        "Cannot open file textfile_in.txt for reading (error 2): No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(kHarnessOutput));
}

}  // namespace
