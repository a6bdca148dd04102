// The user's protected secret store (the desktop keyring): small secrets such as API
// keys, never written anywhere in clear. One implementation per platform; here libsecret.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An entry is found by its scope and name together; the label is what the keyring's own
// tools show.
struct SecretName {
  std::string scope;
  std::string name;
  std::string label;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or nothing when there is no entry; a failure when the store cannot be
  // reached or read. Failure texts never hold a secret.
  virtual state::Result<std::optional<std::string>> lookup(const SecretName& name) = 0;
  // Creates or replaces the entry.
  virtual state::ErrorText store(const SecretName& name, std::string_view secret) = 0;
  // Removing an entry that does not exist succeeds.
  virtual state::ErrorText remove(const SecretName& name) = 0;
};

// The desktop keyring over the session bus (the Secret Service). Without a session bus
// every call fails with a clear text; nothing starts one.
SecretStore& system_secret_store();

}  // namespace platform
