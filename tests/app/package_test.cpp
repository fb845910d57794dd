/*
 * Checks the path of an update package from zip entry names through unpacking and signature
 * checking to a full install. Every test that touches the disk works in its own temporary folder,
 * with an "out" directory or an HtmlManager as the destination. Zips are built on the spot,
 * sometimes with names or modes that must be refused, and the tests then look at the files on disk
 * as well as the returned result. Signatures come from throwaway signers, so a package can be
 * paired with the right key, a foreign key or a signature over other bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>

#include "app/package/html_manager.h"
#include "app/package/package_signature.h"
#include "app/package/zip_archive.h"
#include "common/atomic_file.h"
#include "tests/support/signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quentava {
namespace {

namespace fs = std::filesystem;

using Entry = test::ZipEntry;

// ASSERT_TRUE needs a void function and returns only from this helper. The calling test records
// the failure but goes on to its next line.
void Zip(const fs::path& file, const std::vector<Entry>& entries) {
    ASSERT_TRUE(test::MakeZip(file, entries));
}

// The placeholder lets a missing file fail a comparison with readable output instead of stopping
// the test on an empty optional.
std::string Read(const fs::path& file) {
    return ReadWholeFile(file).value_or("<missing>");
}

TEST(Package, EntryNamesThatLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        const char* path;  // "" refused
    };
    // Separators and "." parts are normalised, so "a//b" becomes "a/b". A ".." counts only as a
    // whole part: "a/..b" is an ordinary name, while "a/../../x" climbs out and is refused.
    // Backslashes are covered too, as "\\x" and "a\\..\\x" must both fail.
    for (const Case& c :
         {Case{"index.html", "index.html"}, Case{"a/./b.js", "a/b.js"}, Case{"a//b", "a/b"},
          Case{"../x", ""}, Case{"a/../../x", ""}, Case{"a\\..\\x", ""}, Case{"/etc/passwd", ""},
          Case{"\\x", ""}, Case{"..", ""}, Case{"./", ""}, Case{"a/..b", "a/..b"}}) {
        auto path = SafeEntryPath(c.name);
        EXPECT_EQ(path ? path->string() : "", c.path) << c.name;
    }
}

TEST(Package, UnpackingReplacesFilesAndMakesFolders) {
    test::TempDir folder;
    fs::create_directories(folder / "out");
    ReplaceFile(folder / "out" / "index.html", "old");
    ReplaceFile(folder / "out" / "untouched.txt", "stays");
    // The third field is a Unix mode in octal, file type included: 040755 is a directory and
    // 0100755 a regular executable file.
    Zip(folder / "p.zip",
        {{"index.html", "new"}, {"js/", "", 040755}, {"js/app.js", "code", 0100755}});
    UnzipResult result = UnzipFile(folder / "p.zip", folder / "out");
    ASSERT_TRUE(result.ok) << result.error;
    // Three entries give a count of two, because the folder entry "js/" is not counted as a file.
    EXPECT_EQ(result.files, 2);
    EXPECT_EQ(Read(folder / "out" / "index.html"), "new");
    EXPECT_EQ(Read(folder / "out" / "js" / "app.js"), "code");
    EXPECT_EQ(Read(folder / "out" / "untouched.txt"), "stays");
    struct stat info {};
    stat((folder / "out" / "js" / "app.js").c_str(), &info);
    // The mask drops the file type and keeps the permission bits: 0100755 & 0777 is 0755.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(Package, AnUnsafePackageChangesNothing) {
    // The harmless entry comes first in each package. An unpacker that wrote entries as it met
    // them would already have replaced index.html before reaching the bad one. Mode 0120777 marks
    // a symbolic link, whose content "/etc" is its target.
    const std::vector<std::vector<Entry>> packages = {
        {{"index.html", "new"}, {"../escaped", "x"}},
        {{"index.html", "new"}, {"/tmp/absolute", "x"}},
        {{"index.html", "new"}, {"link", "/etc", 0120777}},
    };
    for (const auto& entries : packages) {
        test::TempDir folder;
        fs::create_directories(folder / "out");
        ReplaceFile(folder / "out" / "index.html", "old");
        Zip(folder / "p.zip", entries);
        UnzipResult result = UnzipFile(folder / "p.zip", folder / "out");
        EXPECT_FALSE(result.ok) << entries[1].name;
        EXPECT_EQ(Read(folder / "out" / "index.html"), "old");
        // "../escaped" taken relative to "out" would land here, directly in the temporary folder.
        EXPECT_FALSE(fs::exists(folder / "escaped"));
        EXPECT_FALSE(fs::is_symlink(folder / "out" / "link"));
    }
}

TEST(Package, ALinkAlreadyInTheFolderIsNotFollowed) {
    test::TempDir folder;
    fs::create_directories(folder / "out");
    fs::create_directories(folder / "outside");
    // Through this link "out/js/app.js" would really be "outside/app.js", although the entry name
    // itself is harmless.
    fs::create_directory_symlink(folder / "outside", folder / "out" / "js");
    // The target does not exist, so a plain open for writing would follow the link and create
    // "outside/target".
    fs::create_symlink(folder / "outside" / "target", folder / "out" / "index.html");
    Zip(folder / "p.zip", {{"js/app.js", "code"}});
    EXPECT_FALSE(UnzipFile(folder / "p.zip", folder / "out").ok);
    EXPECT_FALSE(fs::exists(folder / "outside" / "app.js"));
    Zip(folder / "q.zip", {{"index.html", "page"}});
    // A link in place of a folder makes unpacking fail, but a link in place of the file itself is
    // replaced by the new file.
    ASSERT_TRUE(UnzipFile(folder / "q.zip", folder / "out").ok);
    EXPECT_FALSE(fs::exists(folder / "outside" / "target"));
    EXPECT_EQ(Read(folder / "out" / "index.html"), "page");
}

TEST(Package, NotAZipIsAnError) {
    test::TempDir folder;
    ReplaceFile(folder / "p.zip", "plain text");
    EXPECT_FALSE(UnzipFile(folder / "p.zip", folder / "out").ok);
    EXPECT_FALSE(UnzipFile(folder / "missing.zip", folder / "out").ok);
}

using test::Signer;

TEST(Package, OnlyAPackageSignedWithTheTrustedKeyPasses) {
    test::TempDir folder;
    Signer maker, stranger;
    ReplaceFile(folder / "p.zip", "package bytes");
    ReplaceFile(folder / "good.sig", maker.Sign("package bytes"));
    ReplaceFile(folder / "other.sig", stranger.Sign("package bytes"));
    // The package stays as it is and the signature covers text that differs in its last letter,
    // which is enough to break the match.
    ReplaceFile(folder / "tampered.sig", maker.Sign("package bytez"));
    ReplaceFile(folder / "key.pem", maker.PublicPem());
    std::string error;

    EXPECT_TRUE(VerifyPackage(folder / "p.zip", folder / "good.sig", maker.PublicPem(), error));
    // The key argument may be the PEM text itself or the path of a file that holds it.
    EXPECT_TRUE(
        VerifyPackage(folder / "p.zip", folder / "good.sig", (folder / "key.pem").string(), error));
    EXPECT_FALSE(VerifyPackage(folder / "p.zip", folder / "other.sig", maker.PublicPem(), error));
    EXPECT_FALSE(
        VerifyPackage(folder / "p.zip", folder / "tampered.sig", maker.PublicPem(), error));
    EXPECT_FALSE(VerifyPackage(folder / "p.zip", folder / "good.sig", "", error));
    EXPECT_EQ(error, "no update key is configured");
    EXPECT_FALSE(VerifyPackage(folder / "p.zip", folder / "missing.sig", maker.PublicPem(), error));

    // The signature may also come as base64 text, as `openssl base64` writes it.
    std::string raw = maker.Sign("package bytes");
    // Base64 turns each started group of 3 bytes into 4 characters, so 64 bytes give 22 groups and
    // 88 characters. EVP_EncodeBlock also writes a terminating zero, hence 89.
    std::string text(89, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(raw.data()), 64);
    // Drops the terminating zero, which would otherwise end up in the signature file.
    text.resize(88);
    ReplaceFile(folder / "text.sig", text + "\n");
    EXPECT_TRUE(VerifyPackage(folder / "p.zip", folder / "text.sig", maker.PublicPem(), error));
}

TEST(Package, InstallUnpacksASignedPackageEvenOverAFileLeftFromAnEarlierRun) {
    test::TempDir folder;
    Signer maker;
    HtmlManager html(folder.path());
    // Stands in for a run that ended before its package was removed. Install must get past it, and
    // must leave no file at this path afterwards.
    ReplaceFile(html.package_path(), "left from a crash");
    Zip(folder / "download.zip", {{"index.html", "v2"}});
    ReplaceFile(folder / "download.sig", maker.Sign(Read(folder / "download.zip")));
    EXPECT_EQ(html.Install(folder / "download.zip", folder / "download.sig", maker.PublicPem()),
              "");
    EXPECT_EQ(Read(html.index_path()), "v2");
    EXPECT_FALSE(fs::exists(html.package_path()));

    Zip(folder / "evil.zip", {{"index.html", "v3"}});
    // The signature is genuine but belongs to download.zip, so the install must fail and leave the
    // installed page at "v2".
    EXPECT_NE(html.Install(folder / "evil.zip", folder / "download.sig", maker.PublicPem()), "");
    EXPECT_EQ(Read(html.index_path()), "v2");
}

}  // namespace
}  // namespace quentava
