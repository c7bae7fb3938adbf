/*
 * Checks which desktop settings program is started for the microphone, and the text returned when
 * there is none. Fake programs are shell scripts in a temporary folder that is passed as the whole
 * search path, so the programs installed on the machine do not matter. Each script writes its own
 * path and arguments to one shared file, which the test then reads back.
 */
#include "os/settings_page/linux/desktop_sound_settings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/eventually/eventually.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::settings_page {
namespace {

namespace fs = std::filesystem;

// Settings programs of our own in a private search path: each records how it was started.
class DesktopSoundSettingsTest : public ::testing::Test {
 protected:
  void install(const std::string& program) {
    auto path = bin / program;
    // $0 is the path the script was started by and $* its arguments, so the record shows both the
    // program chosen and the page asked for.
    test_support::write_text(
        path, "#!/bin/sh\necho \"$0 $*\" > \"" + (folder / "started").string() + "\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string started() {
    std::string text;
    // The program runs as a separate process, so its record may appear after the call returns. If
    // it never does, the text stays empty and the caller's comparison fails.
    test_support::eventually(
        [&] { return !(text = test_support::read_text(folder / "started")).empty(); });
    return text;
  }

  test_support::TempFolder folder;
  // Built from folder, so it has to be declared after it.
  fs::path bin = folder / "bin";
};

TEST_F(DesktopSoundSettingsTest, TheFirstInstalledProgramOfTheListOpensItsSoundPage) {
  fs::create_directories(bin);
  // Installed first but later in the list than systemsettings, so the result follows the list and
  // not the order of installation.
  install("pavucontrol");
  install("systemsettings");
  DesktopSoundSettings settings({bin});
  ASSERT_TRUE(settings.open_microphone_settings());
  EXPECT_EQ(started(), (bin / "systemsettings").string() + " kcm_pulseaudio\n");
}

TEST_F(DesktopSoundSettingsTest, WithoutASettingsProgramTheTextSaysWhatToDo) {
  fs::create_directories(bin);
  DesktopSoundSettings settings({bin});
  auto opened = settings.open_microphone_settings();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "no sound settings program was found (looked for gnome-control-center, "
            "systemsettings, systemsettings5, cinnamon-settings, mate-volume-control, "
            "xfce4-settings-manager, pavucontrol). Open your desktop's sound settings and choose "
            "and unmute your microphone there.");
}

}  // namespace
}  // namespace murmurscope::os::settings_page
