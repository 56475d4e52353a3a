/*
 * Checks how default_documents_folder chooses a Documents folder from USERPROFILE and HOME, using
 * temporary folders and ScopedEnv to set those variables. USERPROFILE wins whenever it is set,
 * even when its Documents folder is missing, and only a folder or a link to one counts.
 */
#include "app/documents.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/env.h"

namespace tv {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(DocumentsFolder, UserprofileThenHomeWhenTheFolderExists) {
    TempDir profile;
    TempDir home;
    fs::create_directories(home.path() / "Documents");
    ScopedEnv env;

    env.unset("USERPROFILE");
    env.set("HOME", home.path().string());
    EXPECT_EQ(default_documents_folder(), home.path() / "Documents");

    env.set("USERPROFILE", profile.path().string());
    EXPECT_EQ(default_documents_folder(), std::nullopt) << "HOME is not tried then";

    fs::create_directories(profile.path() / "Documents");
    EXPECT_EQ(default_documents_folder(), profile.path() / "Documents");

    env.unset("USERPROFILE");
    env.unset("HOME");
    // With neither variable set there is no base folder to look in, so nothing comes back.
    EXPECT_EQ(default_documents_folder(), std::nullopt);
}

TEST(DocumentsFolder, LinkToAFolderCountsAFileDoesNot) {
    TempDir home;
    TempDir target;
    ScopedEnv env;
    env.unset("USERPROFILE");
    env.set("HOME", home.path().string());
    std::ofstream(home.path() / "Documents") << "not a folder";
    EXPECT_EQ(default_documents_folder(), std::nullopt);
    fs::remove(home.path() / "Documents");
    // The file is removed first because the link cannot be created over an existing entry.
    fs::create_directory_symlink(target.path(), home.path() / "Documents");
    EXPECT_EQ(default_documents_folder(), home.path() / "Documents");
}

TEST(DocumentsFolder, EmptyUserprofileIsRelativeToWorkingFolder) {
    TempDir cwd;
    ScopedEnv env;
    env.set("USERPROFILE", "");
    const fs::path old = fs::current_path();
    // Changing the working folder makes the empty USERPROFILE resolve to Documents under this
    // temporary folder; the old working folder is set back at the end so later tests are not
    // affected.
    fs::current_path(cwd.path());
    EXPECT_EQ(default_documents_folder(), std::nullopt);
    fs::create_directory("Documents");
    EXPECT_EQ(default_documents_folder(), fs::path("Documents"));
    fs::current_path(old);
}

}  // namespace
}  // namespace tv
