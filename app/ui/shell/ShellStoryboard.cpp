/*
 * Fills the main storyboard with factories, so no scene is built until it is asked for. The splash
 * is the initial scene and later requests the root scene by its identifier; the root scene gets a
 * new InitialModel each time it is made.
 */
#include "shell/ShellStoryboard.h"

#include "appkit/Storyboard.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/AppMainViewController.h"
#include "shell/InitialViewController.h"
#include "shell/PageRegistry.h"
#include "shell/SplashViewController.h"
#include "shell/VersionCheck.h"

namespace korvex {

void ShellStoryboard::registerScenes(std::function<InitialModel::Engine()> engine,
                                     std::function<NetworkingProtocol*()> networking) {
    auto& board = appkit::Storyboard::named(PageRegistry::storyboardName);
    board.registerController(splashIdentifier, [] { return new SplashViewController; });
    board.setInitialController(splashIdentifier);
    // The two functions are copied into the factory and called only when the scene is made, so
    // what they return need not exist at registration.
    board.registerController(SplashViewController::rootSceneIdentifier, [engine, networking] {
        auto model = std::make_unique<InitialModel>(AppPreferences::makeStandard(), User::makeStandard(),
                                                    PreservedPreferences::makeStandard(),
                                                    engine ? engine() : InitialModel::Engine{});
        // An empty function and a null client are treated alike: the scene is built without an
        // update check.
        if (NetworkingProtocol* client = networking ? networking() : nullptr) {
            model->checkForUpdate(*client);
        }
        return new InitialViewController(std::move(model));
    });
    // A signed-in scene registered earlier is kept, so a caller with its own must register it
    // before this call.
    if (!board.hasController(InitialViewController::signedInIdentifier)) {
        board.registerController(InitialViewController::signedInIdentifier, [] { return new AppMainViewController; });
    }
}

}  // namespace korvex
