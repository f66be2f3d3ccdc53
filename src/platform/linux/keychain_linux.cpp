#include "platform/linux/keychain_linux.h"

#include <libsecret/secret.h>

#include <string>

namespace quillmoor::platform {
namespace {

struct ErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ObjectDeleter {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectDeleter>;

struct ItemListDeleter {
  void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

using Connection = std::unique_ptr<GDBusConnection, ObjectDeleter>;

// The process's shared connection to the Secret Service, with a session for secrets. None once
// the session bus has gone away: the process's connection to it stays, closed, and libsecret
// would set up its proxy on that one with a critical warning for each call it cannot send.
Service connect() {
  GError* raw_error = nullptr;
  const Connection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (const Error error(raw_error); error || !bus || g_dbus_connection_is_closed(bus.get())) {
    return nullptr;
  }
  Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  const Error error(raw_error);
  if (error) return nullptr;
  return service;
}

class SecretServiceEntry final : public KeychainEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::expected<std::string, KeychainError> get_password() override {
    const Service service = connect();
    if (!service) return std::unexpected(KeychainError::Failure);
    const auto items = unlocked_items(service.get());
    if (!items) return std::unexpected(items.error());
    // The program keeps one item per entry; should an outside program have added another, the
    // first found is read.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    // Loaded here rather than by the search, which drops a failed load without a word.
    GError* raw_error = nullptr;
    const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw_error);
    const Error error(raw_error);
    if (error || !loaded) return std::unexpected(KeychainError::Failure);
    const Value value(secret_item_get_secret(item));
    if (!value) return std::unexpected(KeychainError::Failure);
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (data == nullptr && length != 0) return std::unexpected(KeychainError::Failure);
    if (!g_utf8_validate_len(data, length, nullptr)) return std::unexpected(KeychainError::Failure);
    return std::string(data, length);
  }

  std::expected<void, KeychainError> set_password(std::string_view text) override {
    const Service service = connect();
    if (!service) return std::unexpected(KeychainError::Failure);
    const HashTable attributes = this->attributes();
    const Value value(
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    GError* raw_error = nullptr;
    // Without a schema the attributes are stored as given, with no schema name added; an item
    // with the same attributes has its value replaced. A locked collection is unlocked first,
    // and one that stays locked is an error.
    const gboolean stored = secret_service_store_sync(service.get(), nullptr, attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, service_.c_str(),
                                                      value.get(), nullptr, &raw_error);
    const Error error(raw_error);
    if (error || !stored) return std::unexpected(KeychainError::Failure);
    return {};
  }

  std::expected<void, KeychainError> delete_credential() override {
    const Service service = connect();
    if (!service) return std::unexpected(KeychainError::Failure);
    const auto items = unlocked_items(service.get());
    if (!items) return std::unexpected(items.error());
    for (GList* item = items->get(); item != nullptr; item = item->next) {
      GError* raw_error = nullptr;
      const gboolean deleted =
          secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, &raw_error);
      const Error error(raw_error);
      if (error || !deleted) return std::unexpected(KeychainError::Failure);
    }
    return {};
  }

 private:
  // Every item of this entry, each unlocked. The Secret Service's own lookup and clear skip
  // locked items and then look like "no such item", so the search finds locked ones too and
  // unlocks them, which may ask the person for the keyring's password. An item that stays
  // locked, because they refused or the unlock failed, makes the whole call a failure: only no
  // match at all is NoSuchItem.
  std::expected<ItemList, KeychainError> unlocked_items(SecretService* service) const {
    const HashTable attributes = this->attributes();
    GError* raw_error = nullptr;
    ItemList items(secret_service_search_sync(
        service, nullptr, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
        &raw_error));
    const Error error(raw_error);
    if (error) return std::unexpected(KeychainError::Failure);
    if (!items) return std::unexpected(KeychainError::NoSuchItem);
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) {
        return std::unexpected(KeychainError::Failure);
      }
    }
    return items;
  }

  // The table borrows the strings, which live as long as the entry.
  HashTable attributes() const {
    HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account_.c_str()));
    return table;
  }

  std::string service_;
  std::string account_;
};

}  // namespace

std::expected<std::unique_ptr<KeychainEntry>, KeychainError> SecretServiceKeychain::open(
    std::string_view service, std::string_view account) {
  // Attribute values travel as D-Bus strings: no empty names, no NUL, UTF-8 only.
  for (const std::string_view name : {service, account}) {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        !g_utf8_validate_len(name.data(), name.size(), nullptr)) {
      return std::unexpected(KeychainError::Failure);
    }
  }
  return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
}

}  // namespace quillmoor::platform
