// The smallest Qt window program: a caption and one button that reports its
// clicks on stdout. The yardstick for start-up and memory figures, and the
// subject of the desktop driver's own test.
#include <QApplication>
#include <QPushButton>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QPushButton button("Press");
    button.setWindowTitle("Minimal Qt window");
    button.setFixedSize(200, 60);
    QObject::connect(&button, &QPushButton::clicked, [] {
        std::printf("clicked\n");
        std::fflush(stdout);
    });
    button.show();
    return QApplication::exec();
}
