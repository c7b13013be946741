// The comparison for the app's start: a plain Qt widgets program that shows one
// window of the main window's size and nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 600);
    window.show();
    return application.exec();
}
