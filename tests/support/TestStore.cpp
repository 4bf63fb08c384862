#include "support/TestStore.h"

namespace kelvor::testing {

TestStore::TestStore()
    : secrets_(std::make_shared<InMemorySecretStore>()),
      key_{"app.kelvor.db_key.test", "default", "Kelvor DB Key", true, secrets_} {}

std::shared_ptr<Database> TestStore::open() const {
    const std::string path = databasePath();
    const std::string key = Connection::startupKey(path, key_);
    return Connection::openWriter(path, key, key_);
}

} // namespace kelvor::testing
