/*
 * Feeds user-dirs texts to UserDirFromText with a fixed home of /home/u and compares the paths it
 * returns.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

namespace quentava::platform {
namespace {

TEST(Folders, DocumentsEntryOfTheUserDirsFile) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // An entry counts only if quoted and either absolute or starting with $HOME as a whole word,
    // so $HOMEX yields an empty path, as does a missing entry. "$HOME/" must lose its slash, since
    // path comparison tells /home/u/ from /home/u.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/data/docs\"\n",
         "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", ""},
        {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/elsewhere\"\n", ""},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserDirFromText(c.text, "DOCUMENTS", "/home/u"),
                  std::filesystem::path(c.expected))
            << c.text;
    }
}

}  // namespace
}  // namespace quentava::platform
