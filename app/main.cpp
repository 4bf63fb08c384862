#include "shell/ApplicationMain.h"

// The process keeps the user's umask: files the user saves follow it, and
// Kelvor's own folders and files are created 0700 and 0600 explicitly.
int main(int argc, char** argv) {
    return kelvor::app::runApplication(argc, argv, kelvor::app::kelvorBootstrapLifecycle());
}
