/*
 * Runs a root-owned set-user-ID copy of the engine as user 65534 and points it at a machine file
 * that user may write. The report, the description and the file's final contents must all show
 * that the copy took nothing from that file. The test is skipped without root or on a nosuid
 * mount, where the copy could not gain its effective ID.
 */
#include "EngineProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A set-user-ID root copy run by an ordinary user must not let that user choose its SMC.
TEST(Privilege, SetUidCopyIgnoresTheSimulatorVariable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a set-user-ID root copy needs root";

    const std::string text = "model Chosen By Caller\noption writes any\nkey FNum ui8  01\nkey F0Md ui8  00\n"
                             "key F0Mn fpe2 0fa0\nkey F0Mx fpe2 5dc0\nkey F0Tg fpe2 0000\n";
    MachineFileFixture machine(text);
    struct statvfs fs;
    ASSERT_EQ(statvfs(machine.folder().c_str(), &fs), 0);
    if (fs.f_flag & ST_NOSUID)
        GTEST_SKIP() << "temporary folder is mounted nosuid";

    const std::string copy = machine.folder() + "/fanwarden";
    std::filesystem::copy_file(FANWARDEN_PATH, copy);
    // The owner is set first because chown may clear the set-user-ID bit that the chmod adds.
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    // Open modes on folder and file keep plain permissions from being the reason the file stays
    // unchanged below.
    chmod(machine.folder().c_str(), 0777);
    chmod(machine.path().c_str(), 0666);

    EngineOptions options{machine.path(), uid_t{65534}, copy};
    EngineRun report = run_engine({"--json"}, options);
    EXPECT_NE(report.out.find("\"euid\": 0,"), std::string::npos) << report.out;
    EXPECT_EQ(report.out.find("Chosen By Caller"), std::string::npos) << report.out;
    EXPECT_EQ(report.err, "");

    EngineRun description = run_engine({"--describe"}, options);
    EXPECT_EQ(description.out.find("simulated"), std::string::npos) << description.out;
    EXPECT_EQ(description.out.find(machine.path()), std::string::npos) << description.out;

    run_engine({"--set-constant", "0", "1000"}, options);
    EXPECT_EQ(machine.contents(), text);
}

} // namespace
