// The Secret Service through libsecret's asynchronous calls, each driven on a main context of
// its own on the calling (blocking) thread, with a timer that cancels the call at its cap.
#include <libsecret/secret.h>

#include <algorithm>

#include "mail/secrets/secret_store.h"

namespace pelora::mail {
namespace {

const SecretSchema* account_schema() {
  // Items are found by their attributes alone, whatever schema name they were stored with.
  static const SecretSchema schema = {
      "vur.ovazizozor.eva.ExternalAccount",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

GHashTable* account_attributes(const std::string& account_id) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kSecretService));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(account_id.c_str()));
  return attributes;
}

// One asynchronous call on a private main context, cancelled when `cap` passes.
class Call {
 public:
  explicit Call(std::chrono::milliseconds cap)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(1, cap.count())));
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable_, nullptr);
    g_source_attach(timer_, context_);
  }
  ~Call() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    // Lets whatever the call still has queued on this context run down.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    auto* call = static_cast<Call*>(self);
    call->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Runs the context until the call has finished (a cancelled call finishes too), then hands
  // over its result (the caller unrefs it).
  GAsyncResult* wait() {
    while (!result_) g_main_context_iteration(context_, TRUE);
    return result_;
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  GAsyncResult* result_ = nullptr;
};

class SecretServiceStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& account_id, std::chrono::milliseconds cap) override {
    Call call(cap);
    GHashTable* attributes = account_attributes(account_id);
    secret_password_lookupv(account_schema(), attributes, call.cancellable(), &Call::on_done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    g_object_unref(result);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return secret;
  }

  bool write(const std::string& account_id, const std::string& secret, std::chrono::milliseconds cap) override {
    Call call(cap);
    GHashTable* attributes = account_attributes(account_id);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Pelora Mail: " + account_id;
    secret_password_storev_binary(account_schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                  call.cancellable(), &Call::on_done, &call);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait();
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(result, &error);
    g_object_unref(result);
    if (error) g_error_free(error);
    return ok;
  }

  void erase(const std::string& account_id, std::chrono::milliseconds cap) override {
    Call call(cap);
    GHashTable* attributes = account_attributes(account_id);
    secret_password_clearv(account_schema(), attributes, call.cancellable(), &Call::on_done, &call);
    g_hash_table_unref(attributes);
    GAsyncResult* result = call.wait();
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    g_object_unref(result);
    if (error) g_error_free(error);
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace pelora::mail
