// The tests' one Qt application: made before a GoogleTest program's first test and ended after its
// last. Link orbel_testqt (or orbel_testpanel) to get it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#include "ModalProbe.h"

namespace {

// A box that no BoxAnswerer (or ExpectedBoxes) waits for fails the running test at once, and is
// closed so that the test goes on instead of hanging until ctest's time-out.
class UnexpectedBoxes : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !ExpectedBoxes::Any()) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                ADD_FAILURE() << "an unexpected message box: \"" << box->windowTitle().toStdString()
                              << "\": " << box->text().toStdString();
                QTimer::singleShot(0, box, [box] { box->reject(); });
            }
        }
        return false;
    }
};

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Qt paints with help from its thread pool; one pooled thread keeps the thread
        // sanitizer's view of Qt's own hand-offs small (see tests/tsan.supp).
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        app_->installEventFilter(&boxes_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "orbel-test";
    char* argv_[2] = {name_, nullptr};
    UnexpectedBoxes boxes_;
    std::unique_ptr<QApplication> app_;
};

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
