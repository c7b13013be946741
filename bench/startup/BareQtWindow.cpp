// The comparison for the app's start: a plain Qt widgets program that shows one
// window of the main window's size with one line of text, its first content.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("KorvexVPN", &window), 0, Qt::AlignCenter);
    window.show();
    return application.exec();
}
