#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace gallery {

// A screen's look, built on demand for a screenshot. The widget it returns is shown as a
// top-level window; sheets begun on it are drawn into the picture too.
struct Scene {
    QString description;
    QSize size{400, 600};
    std::function<std::unique_ptr<QWidget>()> make;
};

class SceneRegistry final {
public:
    static SceneRegistry& shared();
    void add(const QString& name, Scene scene);
    const Scene* find(const QString& name) const;
    const std::map<QString, Scene>& scenes() const { return scenes_; }

private:
    std::map<QString, Scene> scenes_;
};

// Registers a scene when the program starts: one line at file scope in a scenes/ file.
struct SceneRegistration {
    SceneRegistration(const char* name, Scene scene) {
        SceneRegistry::shared().add(QString::fromUtf8(name), std::move(scene));
    }
};

}  // namespace gallery
