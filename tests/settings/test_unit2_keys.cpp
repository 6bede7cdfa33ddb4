// The settings dialog from the keyboard, with real key events on the offscreen platform: Tab
// walks each tab in the order the eye reads it (rows from the top, each from the left), judged
// from where the controls stand; the first control of the shown tab has the focus on show; a
// choice's fields follow its radio button; Enter and Escape leave the dialog open.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Cp932.h"
#include "FileBytes.h"
#include "ModalProbe.h"
#include "TvSimFixture.h"
#include "Unit2.h"

namespace {

std::string Name(const QWidget* w) {
    if (w == nullptr) {
        return "(nothing)";
    }
    const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
    return name.toStdString();
}

// Where the control stands on the page.
QRect On(const QWidget* page, const QWidget* w) {
    return {w->mapTo(page, QPoint(0, 0)), w->size()};
}

// `later` is read after `earlier`: it does not stand wholly above it, and on the same line (half
// of the lower one's height shared) it does not stand to its left.
bool ReadAfter(const QRect& earlier, const QRect& later) {
    if (later.bottom() < earlier.top()) {
        return false;
    }
    const int shared =
        std::min(earlier.bottom(), later.bottom()) - std::max(earlier.top(), later.top()) + 1;
    const bool sameLine = shared * 2 >= std::min(earlier.height(), later.height());
    const bool inside = earlier.contains(later);
    return !sameLine || inside || later.left() >= earlier.left();
}

class DialogKeys : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<orbeltest::TempConfigHome>();
        path_ = QString::fromStdString((home_->path() / "orbel-controler.INI").string());
        home_->linkPty(1);
        form_ = std::make_unique<TForm2>();
        form_->UseSettingsFile(path_);
    }
    void TearDown() override {
        form_.reset();
        home_.reset();
    }
    void writeSettings(const QString& text) { WriteBytes(path_, ToCp932(text)); }
    void show() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    // The controls that Tab reaches from the tab bar, in order, until it is back there.
    std::vector<QWidget*> walk(Qt::Key key) {
        QWidget* bar = form_->Page->tabRows();
        bar->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* now = QApplication::focusWidget();
            if (now == bar || now == nullptr) {
                break;
            }
            stops.push_back(now);
        }
        return stops;
    }
    // The controls of the page a user can work with: they take keys and are shown and enabled.
    static std::vector<QWidget*> controls(QWidget* page) {
        std::vector<QWidget*> out;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QAbstractButton*>(w) || dynamic_cast<TPanel*>(w);
            if (control && w->isVisible() && w->isEnabled() && w->window() == page->window() &&
                w->focusPolicy() != Qt::NoFocus && !qobject_cast<QComboBox*>(w->parentWidget())) {
                out.push_back(w);
            }
        }
        return out;
    }
    // Tab on the shown tab: every control once, in reading order, then OK and cancel.
    void expectReadingOrder() {
        QWidget* page = form_->Page->widget(form_->Page->currentIndex());
        const std::vector<QWidget*> stops = walk(Qt::Key_Tab);
        ASSERT_GE(stops.size(), 2u);
        std::vector<QWidget*> onPage(stops.begin(), stops.end() - 2);
        EXPECT_EQ(stops[stops.size() - 2], form_->OK);
        EXPECT_EQ(stops.back(), form_->Button1);
        std::vector<QWidget*> want = controls(page);
        std::vector<QWidget*> got = onPage;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "the page's controls, each once";
        // Every pair, the first out of order told.
        [&] {
            for (std::size_t i = 0; i < onPage.size(); ++i) {
                for (std::size_t j = i + 1; j < onPage.size(); ++j) {
                    if (!ReadAfter(On(page, onPage[i]), On(page, onPage[j]))) {
                        ADD_FAILURE() << Name(onPage[j]) << " comes after " << Name(onPage[i]);
                        return;
                    }
                }
            }
        }();
        // Shift+Tab goes the same way back.
        std::vector<QWidget*> back = walk(Qt::Key_Backtab);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, stops);
    }

    std::unique_ptr<orbeltest::TempConfigHome> home_;
    std::unique_ptr<TForm2> form_;
    QString path_;
};

// Each of the six tabs, the line's tab with either choice.
TEST_F(DialogKeys, TabWalksEachTabAsItReads) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "the network chosen" : "the COM port chosen");
        writeSettings(network ? QStringLiteral("[COMM]\r\nPORT=1\r\nADDRESS=127.0.0.1:7000\r\n")
                              : QStringLiteral("[COMM]\r\nPORT=1\r\n"));
        show();
        ASSERT_EQ(form_->NetworkChoice->isChecked(), network);
        for (int tab = 0; tab < form_->Page->count(); ++tab) {
            SCOPED_TRACE(form_->Page->tabText(tab).toStdString());
            form_->Page->setCurrentIndex(tab);
            expectReadingOrder();
        }
        form_->Button1->click();
    }
}

// On the line's tab, the address follows its choice: chosen with Space, then Tab, and typing
// goes into the address, not into the password.
TEST_F(DialogKeys, AChoicesFieldsFollowItsRadioButton) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    show();
    form_->Page->setCurrentIndex(4);
    form_->ComPortChoice->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> want = {form_->ComPort, form_->FindTv, form_->NetworkChoice};
    for (QWidget* next : want) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << Name(QApplication::focusWidget());
    }
    QTest::keyClick(form_->NetworkChoice, Qt::Key_Space);
    ASSERT_TRUE(form_->NetworkChoice->isChecked());
    QTest::keyClick(form_->NetworkChoice, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form_->Address);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1:7000"));
    EXPECT_EQ(form_->Address->text(), QStringLiteral("127.0.0.1:7000"));
    EXPECT_TRUE(form_->Password->text().isEmpty());
    for (QWidget* next : std::vector<QWidget*>{form_->User, form_->Password, form_->TimeOut}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << Name(QApplication::focusWidget());
    }
}

// On show the focus is on the first control of the shown tab, whichever had it when the dialog
// last closed; neither Enter nor Escape leaves the dialog.
TEST_F(DialogKeys, OpensOnTheFirstControlAndKeepsEnterAndEscape) {
    writeSettings(QStringLiteral("[COMM]\r\nPORT=1\r\n"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first show" : "shown again");
        show();
        QWidget* first = form_->KeyEdits().front();
        EXPECT_EQ(form_->Page->currentIndex(), 0);
        EXPECT_EQ(QApplication::focusWidget(), first) << Name(QApplication::focusWidget());
        EXPECT_TRUE(first->hasFocus());
        EXPECT_FALSE(form_->OK->isDefault());
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_TRUE(form_->isVisible()) << "key " << key;
        }
        // Leave it elsewhere for the next show.
        form_->Page->setCurrentIndex(4);
        form_->TimeOut->setFocus();
        form_->Button1->click();
        ASSERT_FALSE(form_->isVisible());
    }
}

} // namespace
