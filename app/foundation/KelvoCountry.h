#pragma once

// The country cache keeps the SDK's own records, so that what the engine writes
// and what the app reads back are one type with one coding (absent lists stay
// absent).

#include "kelvosdk/LocationTypes.h"

namespace korvex {

using kelvosdk::KelvoCity;
using kelvosdk::KelvoCountry;
using kelvosdk::KelvoDatacenters;
using kelvosdk::KelvoProtocol;

}  // namespace korvex
