#include <gtest/gtest.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022); // a user's usual umask: nothing may rely on a stricter one
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
