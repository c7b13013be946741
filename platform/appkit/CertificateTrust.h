#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <filesystem>

namespace appkit {

// Whether a server's chain (leaf first, DER) verifies with OpenSSL against the CAs in
// caFile alone, for the host name or IP address that was requested.
bool chainVerifiesAgainstCa(const QList<QByteArray>& derChain, const std::filesystem::path& caFile,
                            const QString& host);

}  // namespace appkit
