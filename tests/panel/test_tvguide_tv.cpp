// The TV-guide key, clicked with the mouse: which addresses reach the desktop's handler, and
// what the result area says of the others. The simulated television is there to show that the
// key never touches the line.

#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "PanelTvTest.h"

using paneltest::PanelTvTest;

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

class PanelTvGuide : public PanelTvTest, public ::testing::WithParamInterface<GuideCase> {
protected:
    void SetUp() override {
        PanelTvTest::SetUp();
        form().OpenTvGuide = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        namespace fs = std::filesystem;
        // Modes are set rather than left to the umask, which may let the group write.
        folder_ = fs::canonical(home().path()) / "guide";
        fs::create_directory(folder_);
        setMode(folder_, 0700);
        put("guide.html", "<!DOCTYPE html>\n<html><body>番組表</body></html>\n");
        put("番組表.html", "<html><body></body></html>\n");
        put("guide.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        put("guide.png", "\x89PNG\r\n\x1a\n");
        put("guide.txt", "19:00 ニュース\n");
        put("guide.sh", "#!/bin/sh\necho run\n");
        put("guide.jar", std::string("PK\x03\x04\x14\0\x08\0", 8) + "META-INF/MANIFEST.MF");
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

    std::vector<QUrl> opened;

private:
    std::filesystem::path folder_;
    QString others_;
};

TEST_P(PanelTvGuide, OpensADocumentOrAWebPageAndSaysWhyNotForAnythingElse) {
    const GuideCase& c = GetParam();
    // No port: the key works with the television off or unplugged.
    writeSettings(QStringLiteral("[TVGUIDE]\r\nURL=") + expand(c.address) + QStringLiteral("\r\n"));
    TForm1Access::LoadSettings(form());
    const QString before = QStringLiteral("OK");
    form().Result->setText(before);

    QTest::mouseClick(form().Button2, Qt::LeftButton);

    if (c.opens) {
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl(expand(c.opens))});
    } else {
        EXPECT_TRUE(opened.empty()) << opened.front().toString().toStdString();
    }
    const QString shown = c.refusal ? QString::fromUtf8(c.refusal) : before;
    EXPECT_EQ(form().Result->text(), shown);
    // One line that the result area shows whole.
    EXPECT_LE(form().Result->fontMetrics().horizontalAdvance(shown),
              form().Result->contentsRect().width());
    EXPECT_TRUE(sim().frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PanelTvGuide,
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
        // Unset: the key does nothing at all. The file's reader drops ASCII blanks, but not a
        // full-width one.
        GuideCase{"Empty", "", nullptr, nullptr}, GuideCase{"AsciiBlanks", "   ", nullptr, nullptr},
        GuideCase{"FullWidthBlank", "　", nullptr, "TVガイド: アドレスが空白です."}),
    [](const auto& info) { return std::string(info.param.name); });

// A desktop with nothing that opens web pages: the user sees why nothing came, where the key's
// other outcomes show.
TEST_F(PanelTvTest, TvGuideWithoutABrowserSaysSoInTheResultArea) {
    writeSettings(QStringLiteral("[TVGUIDE]\r\nURL=https://tv.example.jp/\r\n"));
    TForm1Access::LoadSettings(form());
    int tries = 0;
    form().OpenTvGuide = [&tries](const QUrl&) {
        ++tries;
        return false;
    };
    QTest::mouseClick(form().Button2, Qt::LeftButton);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(form().Result->text(), QStringLiteral("TVガイド: ブラウザがありません."));
    EXPECT_LE(form().Result->fontMetrics().horizontalAdvance(form().Result->text()),
              form().Result->contentsRect().width());
}

} // namespace
