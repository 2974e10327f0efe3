#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dz::signin {

/// Where refresh tokens are kept, keyed by provider (`providerKey`) and user name. Implementations
/// never write a token into a file, a log or a message.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  /// The token held for `provider` and `user`; nullopt when none.
  virtual std::optional<std::string> load(const std::string& provider, const std::string& user) = 0;
  /// Keeps `token`, replacing any held for the pair.
  virtual void save(const std::string& provider, const std::string& user, const std::string& token) = 0;
  /// Forgets the pair's token; nothing when none is held.
  virtual void forget(const std::string& provider, const std::string& user) = 0;
  /// The users a token is held for with `provider`, in no particular order.
  virtual std::vector<std::string> users(const std::string& provider) = 0;
};

/// Tokens in memory, for the life of the object (tests; a desk without a keyring). Not
/// thread-safe.
class MemoryTokenStore : public TokenStore {
 public:
  std::optional<std::string> load(const std::string& provider, const std::string& user) override;
  void save(const std::string& provider, const std::string& user, const std::string& token) override;
  void forget(const std::string& provider, const std::string& user) override;
  std::vector<std::string> users(const std::string& provider) override;

 private:
  std::map<std::pair<std::string, std::string>, std::string> tokens_;
};

/// The desktop keyring through the Secret Service (libsecret), items of the schema
/// "org.direzavuzedidoz.OAuth" with the attributes "provider" and "user", in the default
/// collection. Each call fails with `KeyringUnavailableError` when the service cannot be reached
/// or refuses (no session bus, no keyring daemon, a locked collection).
class SecretServiceTokenStore : public TokenStore {
 public:
  std::optional<std::string> load(const std::string& provider, const std::string& user) override;
  void save(const std::string& provider, const std::string& user, const std::string& token) override;
  void forget(const std::string& provider, const std::string& user) override;
  std::vector<std::string> users(const std::string& provider) override;
};

/// The Secret Service could not be used; `what()` says why (never a token).
class KeyringUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The keyring when it works, else memory for the life of the process: the first time the
/// keyring fails, `notice` is called once with "The desktop keyring cannot be used (<reason>);
/// the sign-in is kept only until the program ends." and every later call uses memory.
class KeyringOrMemoryStore : public TokenStore {
 public:
  KeyringOrMemoryStore(std::unique_ptr<TokenStore> keyring, std::function<void(const std::string&)> notice);

  std::optional<std::string> load(const std::string& provider, const std::string& user) override;
  void save(const std::string& provider, const std::string& user, const std::string& token) override;
  void forget(const std::string& provider, const std::string& user) override;
  std::vector<std::string> users(const std::string& provider) override;
  /// Whether the keyring is still in use (no failure so far).
  bool usesKeyring() const { return keyring_ != nullptr; }

 private:
  template <typename Call>
  auto guarded(Call&& call);

  std::unique_ptr<TokenStore> keyring_;
  MemoryTokenStore memory_;
  std::function<void(const std::string&)> notice_;
};

/// The store the program uses: the Secret Service, else memory with `notice` told once.
std::unique_ptr<KeyringOrMemoryStore> desktopTokenStore(std::function<void(const std::string&)> notice);

}  // namespace dz::signin
