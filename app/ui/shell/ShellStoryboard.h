#pragma once

#include "shell/InitialModel.h"

#include <functional>

namespace korvex {
class NetworkingProtocol;
}

namespace korvex {

// Registers the main window's scenes in the "Main" storyboard: the splash, the root scene
// (built over the given engine, asking the backend for the newest version) and the
// signed-in content.
struct ShellStoryboard {
    static constexpr const char* splashIdentifier = "SplashViewController";
    static void registerScenes(std::function<InitialModel::Engine()> engine,
                               std::function<NetworkingProtocol*()> networking);
};

}  // namespace korvex
