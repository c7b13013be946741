/*
 * Ties a chain's certificate to its key; both are freed together.
 */
#pragma once

#include "codesign/DevelopmentChain.h"
#include "codesign/OpenSsl.h"

namespace codesign {

struct DevelopmentChain::Part {
    ossl::Cert certificate;
    ossl::Key key;
};

}  // namespace codesign
