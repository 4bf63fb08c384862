#include <gtest/gtest.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(077);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
