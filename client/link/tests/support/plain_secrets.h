// Secrets kept as they stand: the tests write their passwords unsealed into
// the settings and hand this to the link or the services record.
#pragma once

#include "client/link/secret_store.h"

namespace client_test {

class PlainSecrets : public Secrets {
public:
    QString seal(const QString& plain) override { return plain; }
    QString open(const QString& sealed) override { return sealed; }
};

}  // namespace client_test
