/*
 * Holds the process's one store: shared() builds the keychain store on first use, and setShared
 * replaces it (null brings the keychain store back on the next use).
 */
#include "platform/SecretStore.h"

#include "platform/KeychainSecretStore.h"

namespace {
std::unique_ptr<SecretStore>& sharedStore()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}
}  // namespace

SecretStore& SecretStore::shared()
{
    auto& store = sharedStore();
    if (!store)
        store = std::make_unique<KeychainSecretStore>();
    return *store;
}

void SecretStore::setShared(std::unique_ptr<SecretStore> store)
{
    sharedStore() = std::move(store);
}
