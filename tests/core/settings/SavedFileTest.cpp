#include "settings/SavedFile.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// A run of failed saves is said once when it starts and once when it ends, not at every change.
TEST(SavedFileTest, ARunOfFailedSavesIsSaidOnceAndSoIsItsEnd) {
    TempFolder tmp;
    SavedFile file(tmp.file("presets.json"), "presets");
    const std::string failed = "ventrix: cannot save presets in " + tmp.path() +
                               ": Is a directory; trying again at the next change and at quit\n";
    const std::string savedAgain = "ventrix: presets saved in " + tmp.path() + " again\n";

    // A folder where the file goes makes every save fail.
    const auto obstruct = [&] {
        std::filesystem::remove(file.path());
        std::filesystem::create_directory(file.path());
    };

    testing::internal::CaptureStderr();
    EXPECT_TRUE(file.save("{}\n"));
    obstruct();
    EXPECT_FALSE(file.save("{}\n"));
    EXPECT_FALSE(file.save("{}\n"));
    std::filesystem::remove(file.path());
    EXPECT_TRUE(file.save("{}\n"));
    EXPECT_TRUE(file.save("{}\n"));
    obstruct();
    EXPECT_FALSE(file.save("{}\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed + savedAgain + failed);
}

TEST(SavedFileTest, WhatIsUnsavedIsSaidInOneSentenceWhenTheFilesFailedAlike) {
    TempFolder tmp;
    SavedFile settings(tmp.file("settings.json"), "settings");
    SavedFile presets(tmp.file("presets.json"), "presets");
    EXPECT_EQ(describeUnsaved({&settings, &presets}), std::nullopt);

    std::filesystem::create_directory(presets.path());
    presets.save("{}\n");
    EXPECT_EQ(describeUnsaved({&settings, &presets}),
              "Cannot save presets in " + tmp.path() + ": Is a directory");

    {
        // The settings' text is longer than the limit; the presets' is not, and meets the folder.
        FileSizeLimit full(8);
        settings.save(R"({"theme": "light"})");
        presets.save("{}\n");
    }
    EXPECT_EQ(describeUnsaved({&settings, &presets}), "Cannot save settings in " + tmp.path() +
                                                          ": File too large. Cannot save presets in " +
                                                          tmp.path() + ": Is a directory");

    std::filesystem::create_directory(settings.path());
    settings.save("{}\n");
    EXPECT_EQ(describeUnsaved({&settings, &presets}),
              "Cannot save settings and presets in " + tmp.path() + ": Is a directory");
}

} // namespace
