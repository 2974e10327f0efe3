/*
 * Keeps refresh tokens either in the desktop keyring through libsecret or in an in-memory map,
 * both behind the `TokenStore` interface. Each keyring call that reports a GError throws
 * `KeyringUnavailableError` through `raise`. `KeyringOrMemoryStore` wraps every call in `guarded`:
 * after the first such failure it drops the keyring for good, tells `notice_`, and serves that
 * call and every later one from its own `MemoryTokenStore`. `desktopTokenStore` builds this
 * combination around the Secret Service store.
 */
#include "signin/token_store.h"

#include <libsecret/secret.h>

namespace dz::signin {

namespace {

const SecretSchema* schema() {
  // The two string attributes, provider and user, identify an item; the entry with a null name
  // ends the attribute list.
  static const SecretSchema kSchema = {"org.direzavuzedidoz.OAuth",
                                       SECRET_SCHEMA_NONE,
                                       {{"provider", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of `error`, which may be null, as a failed store without a GError shows. The
// message is copied into `reason` before the GError is freed, since freeing it releases the
// message too.
[[noreturn]] void raise(GError* error, const char* what) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  throw KeyringUnavailableError(std::string(what) + ": " + reason);
}

}  // namespace

std::optional<std::string> MemoryTokenStore::load(const std::string& provider, const std::string& user) {
  const auto it = tokens_.find({provider, user});
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

void MemoryTokenStore::save(const std::string& provider, const std::string& user, const std::string& token) {
  tokens_[{provider, user}] = token;
}

void MemoryTokenStore::forget(const std::string& provider, const std::string& user) {
  tokens_.erase({provider, user});
}

std::optional<std::string> SecretServiceTokenStore::load(const std::string& provider,
                                                         const std::string& user) {
  GError* error = nullptr;
  // A missing item comes back as null with no error, which yields nullopt below rather than an
  // exception.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "provider", provider.c_str(), "user",
                                              user.c_str(), nullptr);
  if (error != nullptr) raise(error, "reading the keyring failed");
  if (secret == nullptr) return std::nullopt;
  std::string token(secret);
  // The secret is copied before it is released with libsecret's own free function.
  secret_password_free(secret);
  return token;
}

void SecretServiceTokenStore::save(const std::string& provider, const std::string& user,
                                   const std::string& token) {
  GError* error = nullptr;
  // The label is what the keyring shows for the item; it names the user but never holds the token.
  const std::string label = "direzavuzedidoz mail sign-in (" + user + ")";
  // Storing under the same attributes replaces the item already held for the pair.
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), nullptr,
                                 &error, "provider", provider.c_str(), "user", user.c_str(), nullptr);
  // A false result with no GError also throws, reported as "unknown failure".
  if (error != nullptr || !stored) raise(error, "storing in the keyring failed");
}

void SecretServiceTokenStore::forget(const std::string& provider, const std::string& user) {
  GError* error = nullptr;
  // Clearing when nothing matches is not an error; only a GError throws.
  secret_password_clear_sync(schema(), nullptr, &error, "provider", provider.c_str(), "user", user.c_str(),
                             nullptr);
  if (error != nullptr) raise(error, "removing from the keyring failed");
}

std::vector<std::string> MemoryTokenStore::users(const std::string& provider) {
  std::vector<std::string> found;
  // The map is ordered by (provider, user), so the users come back sorted.
  for (const auto& [key, token] : tokens_) {
    if (key.first == provider) found.push_back(key.second);
  }
  return found;
}

std::vector<std::string> SecretServiceTokenStore::users(const std::string& provider) {
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every matching item, not just the first.
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "provider",
                                             provider.c_str(), nullptr);
  if (error != nullptr) raise(error, "searching the keyring failed");
  std::vector<std::string> found;
  for (GList* item = items; item != nullptr; item = item->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(item->data));
    // Items without attributes, or without a "user" attribute, are skipped.
    if (attributes == nullptr) continue;
    if (const auto* user = static_cast<const char*>(g_hash_table_lookup(attributes, "user")))
      found.emplace_back(user);
    // The attribute table is a new reference, dropped after the name is copied into `found`.
    g_hash_table_unref(attributes);
  }
  // Releases the list together with the reference it holds on each item.
  g_list_free_full(items, g_object_unref);
  return found;
}

KeyringOrMemoryStore::KeyringOrMemoryStore(std::unique_ptr<TokenStore> keyring,
                                           std::function<void(const std::string&)> notice)
    : keyring_(std::move(keyring)), notice_(std::move(notice)) {}

template <typename Call>
auto KeyringOrMemoryStore::guarded(Call&& call) {
  if (keyring_ != nullptr) {
    try {
      return call(*keyring_);
    } catch (const KeyringUnavailableError& error) {
      keyring_.reset();
      if (notice_) {
        notice_(std::string("The desktop keyring cannot be used (") + error.what() +
                "); the sign-in is kept only until the program ends.");
      }
    }
  }
  return call(memory_);
}

std::optional<std::string> KeyringOrMemoryStore::load(const std::string& provider, const std::string& user) {
  return guarded([&](TokenStore& store) { return store.load(provider, user); });
}

void KeyringOrMemoryStore::save(const std::string& provider, const std::string& user,
                                const std::string& token) {
  guarded([&](TokenStore& store) { store.save(provider, user, token); });
}

void KeyringOrMemoryStore::forget(const std::string& provider, const std::string& user) {
  guarded([&](TokenStore& store) { store.forget(provider, user); });
}

std::vector<std::string> KeyringOrMemoryStore::users(const std::string& provider) {
  return guarded([&](TokenStore& store) { return store.users(provider); });
}

std::unique_ptr<KeyringOrMemoryStore> desktopTokenStore(std::function<void(const std::string&)> notice) {
  return std::make_unique<KeyringOrMemoryStore>(std::make_unique<SecretServiceTokenStore>(),
                                                std::move(notice));
}

}  // namespace dz::signin
