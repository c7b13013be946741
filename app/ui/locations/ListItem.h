#pragma once

#include "foundation/Server.h"
#include "locations/RowType.h"

#include <utility>

namespace korvex {

// A location with its row kind: what one location row shows.
class ListItem final {
public:
    ListItem(ServerPointer server, RowType rowType) : server(std::move(server)), rowType(rowType) {}

    ServerPointer server;
    RowType rowType;
};

}  // namespace korvex
