#include "design/ScrollBarStyle.h"
#include "shell/ApplicationIdentity.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Every application test runs with one QApplication on the real xcb platform
// (the wrapper provides the display) and the application's style.
int main(int argc, char** argv) {
    ::umask(022); // a user's usual umask: nothing may rely on a stricter one
    QApplication app(argc, argv);
    kelvor::app::applyApplicationIdentity();
    kelvor::app::applyDesignStyle();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
