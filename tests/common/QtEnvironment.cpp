// The tests' one Qt application: made before a GoogleTest program's first test and ended after its
// last. Link orbel_testqt (or orbel_testpanel) to get it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Qt paints with help from its thread pool; one pooled thread keeps the thread
        // sanitizer's view of Qt's own hand-offs small (see tests/tsan.supp).
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "orbel-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
