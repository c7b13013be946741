#pragma once

#include "foundation/Server.h"

namespace korvex {

// How the auto-connect location picker hands its choice to the General pane.
class SettingsLocationSelectionDelegate {
public:
    virtual ~SettingsLocationSelectionDelegate() = default;
    virtual ServerPointer autoConnectLocation() const = 0;
    virtual void setAutoConnectLocation(const ServerPointer& location) = 0;
};

}  // namespace korvex
