#include "shell/ApplicationIdentity.h"

#include <QApplication>
#include <QLabel>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(077);
    QApplication app(argc, argv);
    kelvor::app::applyApplicationIdentity();
    QLabel window(QStringLiteral("Kelvor"));
    window.setTextFormat(Qt::PlainText);
    window.resize(1100, 720);
    window.show();
    return QApplication::exec();
}
