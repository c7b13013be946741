// Renders a named scene of the UI to a PNG, under Xvfb or the offscreen platform:
//   korvex-gallery --list
//   korvex-gallery SCENE OUTPUT.png
#include "SceneRegistry.h"

#include "appkit/Animation.h"
#include "appkit/Application.h"
#include "appkit/Window.h"

#include <QApplication>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// Handling an event can post more, such as a layout after a show, so one pass may not be enough.
// The fixed five rounds also end for a scene that never stops posting.
void settle() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents();
    }
}

void drawSheets(QPainter& painter, QWidget& top) {
    for (auto* window : appkit::Window::windows()) {
        if (!window->isVisible() || window == &top || !window->isSheet()) {
            continue;
        }
        QWidget* parent = window->sheetParent();
        // Accepts a sheet begun on the top window or on a widget inside it; isAncestorOf does not
        // look across window borders.
        if (parent != &top && !top.isAncestorOf(parent)) {
            continue;
        }
        // Turns screen positions into picture positions: a sheet at (180, 90) over a window at
        // (80, 60) is drawn at (100, 30).
        const QPoint at = window->geometry().topLeft() - top.geometry().topLeft();
        // AppKit darkens nothing, but a sheet casts a soft edge over its window.
        for (int i = 6; i > 0; --i) {
            // The six faint layers overlap, so the shadow is darkest beside the sheet and fades
            // out six pixels away. The top edge is not moved and gets none.
            painter.fillRect(QRect(at, window->size()).adjusted(-i, 0, i, i), QColor(0, 0, 0, 6));
        }
        painter.drawPixmap(at, window->grab());
    }
}

int render(const QString& name, const QString& output) {
    const auto* scene = gallery::SceneRegistry::shared().find(name);
    if (!scene) {
        std::fprintf(stderr, "korvex-gallery: no scene named %s\n", qPrintable(name));
        return 2;
    }
    auto widget = scene->make();
    if (!widget) {
        return 1;
    }
    widget->resize(scene->size);
    widget->move(80, 60);
    widget->show();
    settle();
    QPixmap picture = widget->grab();
    {
        // The inner scope ends the painter before the picture is saved.
        QPainter painter(&picture);
        drawSheets(painter, *widget);
    }
    if (!picture.save(output, "PNG")) {
        std::fprintf(stderr, "korvex-gallery: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s -> %s (%dx%d)\n", qPrintable(name), qPrintable(output), picture.width(),
                picture.height());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    appkit::Application app(qt, {.installMainQueueDriver = true, .watchSleep = false});
    // Without animations, a sheet is not caught halfway through its opening.
    appkit::AnimationContext::setInstant(true);
    // Qt has already taken out its own options, such as -platform, so they do not upset the
    // argument counts below.
    const QStringList args = qt.arguments().mid(1);
    if (args.size() == 1 && args[0] == "--list") {
        for (const auto& [name, scene] : gallery::SceneRegistry::shared().scenes()) {
            std::printf("%-24s %s\n", qPrintable(name), qPrintable(scene.description));
        }
        return 0;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: korvex-gallery --list | SCENE OUTPUT.png\n");
        return 64;
    }
    return render(args[0], args[1]);
}
