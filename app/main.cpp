#include "shell/ApplicationMain.h"

#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(077);
    return kelvor::app::runApplication(argc, argv, kelvor::app::kelvorBootstrapLifecycle());
}
