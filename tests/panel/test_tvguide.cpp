// The TV-guide address as the key judges it: which addresses reach the desktop's handler, and
// what the result area says of the others.

#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QLabel>

#include <filesystem>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "TvGuide.h"
#include "TvSimFixture.h"
#include "Unit1.h"

namespace {

// "%D" stands for the canonical path of the folder of the test's files, "%O" for a file of
// another user's.
struct GuideCase {
    const char* name;
    const char* address;
    const char* opens;   // the address the desktop gets; nullptr: nothing opens
    const char* refusal; // then the result area's text; nullptr: it is left as it was
};
void PrintTo(const GuideCase& c, std::ostream* os) {
    *os << c.name;
}

class TvGuideAddress : public ::testing::TestWithParam<GuideCase> {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // Modes are set rather than left to the umask, which may let the group write.
        folder_ = fs::canonical(home_.path()) / "guide";
        fs::create_directory(folder_);
        setMode(folder_, 0700);
        put("guide.html", "<!DOCTYPE html>\n<html><body>番組表</body></html>\n");
        put("番組表.html", "<html><body></body></html>\n");
        put("guide.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        put("guide.png", "\x89PNG\r\n\x1a\n");
        put("guide.txt", "19:00 ニュース\n");
        put("guide.sh", "#!/bin/sh\necho run\n");
        // Appended rather than added: g++ 12 warns of a false overflow in string's operator+.
        std::string jar("PK\x03\x04\x14\0\x08\0", 8);
        jar.append("META-INF/MANIFEST.MF");
        put("guide.jar", jar);
        put("guide.py", "print('run')\n");
        put("guide.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n");
        put("program.html", "<html></html>\n", 0755);
        put("open.html", "<html></html>\n", 0666);
        fs::create_symlink(folder_ / "guide.sh", folder_ / "script.html");
        fs::create_symlink(folder_ / "guide.html", folder_ / "alias.html");
        fs::create_directory(folder_ / "folder");
        fs::create_directory(folder_ / "shared");
        put("shared/guide.html", "<html></html>\n");
        // Sticky, as /tmp is: others still write into it.
        setMode(folder_ / "shared", 01777);
        if (::geteuid() == 0) {
            put("theirs.html", "<html></html>\n");
            ASSERT_EQ(::chown((folder_ / "theirs.html").c_str(), 65534, 65534), 0);
            others_ = QString::fromStdString((folder_ / "theirs.html").string());
        } else {
            others_ = QStringLiteral("/etc/passwd");
        }
    }

    QString expand(const char* text) const {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("%D"), QString::fromStdString(folder_.string()))
            .replace(QStringLiteral("%O"), others_);
    }

    void put(const std::string& name, const std::string& content, mode_t mode = 0644) {
        QFile file(QString::fromStdString((folder_ / name).string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content.data(), qint64(content.size())), qint64(content.size()));
        file.close();
        setMode(folder_ / name, mode);
    }
    static void setMode(const std::filesystem::path& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    // The result area of a panel, to measure a refusal's line against.
    static const QLabel& resultArea() {
        static TForm1 panel;
        return *panel.Result;
    }

private:
    orbeltest::TempConfigHome home_;
    std::filesystem::path folder_;
    QString others_;
};

TEST_P(TvGuideAddress, OpensADocumentOrAWebPageAndSaysWhyNotForAnythingElse) {
    const GuideCase& c = GetParam();
    const TvGuideTarget target = CheckTvGuideAddress(expand(c.address));

    if (c.opens) {
        EXPECT_EQ(target.url, QUrl(expand(c.opens)));
    } else {
        EXPECT_FALSE(target.url) << target.url->toString().toStdString();
    }
    EXPECT_EQ(target.refusal, c.refusal ? QString::fromUtf8(c.refusal) : QString());
    // One line that the result area shows whole.
    EXPECT_LE(resultArea().fontMetrics().horizontalAdvance(target.refusal),
              resultArea().contentsRect().width());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TvGuideAddress,
    ::testing::Values(
        // Web pages open as given; a bare host name is a web page.
        GuideCase{"Https", "https://tv.example.jp/guide?area=13&day=0",
                  "https://tv.example.jp/guide?area=13&day=0", nullptr},
        GuideCase{"Http", "http://tv.example.jp/", "http://tv.example.jp/", nullptr},
        GuideCase{"BareHost", "tv.example.jp", "http://tv.example.jp", nullptr},
        GuideCase{"WebWithoutHost", "http:guide", nullptr, "TVガイド: アドレスが正しくありません."},
        // Credentials would go to whatever host a shared settings file names.
        GuideCase{"UserName", "https://viewer@tv.example.jp/", nullptr,
                  "TVガイド: 認証情報を外してください."},
        GuideCase{"UserAndPassword", "http://viewer:secret@localhost:8080/guide", nullptr,
                  "TVガイド: 認証情報を外してください."},
        GuideCase{"PasswordOnly", "https://:secret@tv.example.jp/", nullptr,
                  "TVガイド: 認証情報を外してください."},
        GuideCase{"BareHostWithUserName", "viewer@tv.example.jp", nullptr,
                  "TVガイド: 認証情報を外してください."},
        GuideCase{"AtSignInPathOnly", "https://tv.example.jp/@guide",
                  "https://tv.example.jp/@guide", nullptr},
        // Other schemes start whatever program has registered them.
        GuideCase{"Ssh", "ssh://tv.example.jp", nullptr, "TVガイド: 未対応のアドレスです."},
        GuideCase{"Vnc", "vnc://tv.example.jp:5900", nullptr, "TVガイド: 未対応のアドレスです."},
        GuideCase{"Smb", "smb://server/share/guide.html", nullptr,
                  "TVガイド: 未対応のアドレスです."},
        GuideCase{"RegisteredScheme", "x-orbel-guide:today", nullptr,
                  "TVガイド: 未対応のアドレスです."},
        GuideCase{"JavaScript", "javascript:alert(1)", nullptr, "TVガイド: 未対応のアドレスです."},
        // Local documents open by their canonical path.
        GuideCase{"Html", "%D/guide.html", "file://%D/guide.html", nullptr},
        GuideCase{"HtmlAsFileUrl", "file://%D/guide.html", "file://%D/guide.html", nullptr},
        GuideCase{"FragmentKept", "file://%D/guide.html#today", "file://%D/guide.html#today",
                  nullptr},
        GuideCase{"JapaneseName", "%D/番組表.html", "file://%D/番組表.html", nullptr},
        GuideCase{"Pdf", "%D/guide.pdf", "file://%D/guide.pdf", nullptr},
        GuideCase{"Image", "%D/guide.png", "file://%D/guide.png", nullptr},
        GuideCase{"Text", "%D/guide.txt", "file://%D/guide.txt", nullptr},
        GuideCase{"LinkToDocument", "%D/alias.html", "file://%D/guide.html", nullptr},
        GuideCase{"DotSegments", "%D/folder/../guide.html", "file://%D/guide.html", nullptr},
        // Files that start programs, by their content or by their name.
        GuideCase{"ScriptWithoutExecutableBit", "%D/guide.sh", nullptr,
                  "TVガイド: 未対応のファイルです."},
        GuideCase{"Jar", "%D/guide.jar", nullptr, "TVガイド: 未対応のファイルです."},
        GuideCase{"TextNamedAsAProgram", "%D/guide.py", nullptr, "TVガイド: 未対応のファイルです."},
        GuideCase{"DesktopEntry", "file://%D/guide.desktop", nullptr,
                  "TVガイド: 未対応のファイルです."},
        GuideCase{"LinkToScript", "%D/script.html", nullptr, "TVガイド: 未対応のファイルです."},
        GuideCase{"ExecutableDocument", "%D/program.html", nullptr, "TVガイド: 実行ファイルです."},
        // Files whose check would not hold until the handler opens them.
        GuideCase{"OtherHost", "file://server%D/guide.html", nullptr,
                  "TVガイド: 他のホストのファイルです."},
        GuideCase{"FolderOthersWrite", "%D/shared/guide.html", nullptr,
                  "TVガイド: 他人も書き換えられます."},
        GuideCase{"FileOthersWrite", "%D/open.html", nullptr, "TVガイド: 他人も書き換えられます."},
        GuideCase{"OtherUsersFile", "%O", nullptr, "TVガイド: 他人のファイルです."},
        // Names that are no document.
        GuideCase{"Folder", "%D/folder", nullptr, "TVガイド: ファイルではありません."},
        GuideCase{"Missing", "%D/none.html", nullptr, "TVガイド: ファイルがありません."},
        GuideCase{"RelativeName", "./guide.html", nullptr, "TVガイド: 絶対パスで指定してください."},
        GuideCase{"HomeRelative", "~/guide.html", nullptr, "TVガイド: 絶対パスで指定してください."},
        GuideCase{"RelativeFileUrl", "file:guide.html", nullptr,
                  "TVガイド: 絶対パスで指定してください."},
        // Unset: the key does nothing at all. Blanks alone say so (the settings file's reader
        // drops ASCII ones before the key sees them).
        GuideCase{"Empty", "", nullptr, nullptr},
        GuideCase{"AsciiBlanks", "   ", nullptr, "TVガイド: アドレスが空白です."},
        GuideCase{"FullWidthBlank", "　", nullptr, "TVガイド: アドレスが空白です."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
