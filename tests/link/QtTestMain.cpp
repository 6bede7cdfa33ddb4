// GoogleTest main with a QCoreApplication, so that the component's notifications, which are
// posted to the main thread, get delivered.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
