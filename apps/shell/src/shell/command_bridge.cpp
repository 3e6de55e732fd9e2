#include "shell/command_bridge.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "app/fatal.h"
#include "app/main_thread.h"
#include "app/navigation.h"
#include "bridge/command_router.h"
#include "bridge/page_scripts.h"
#include "mail/mod.h"
#include "shell/shell.h"
#include "shell/shell_groups.h"
#include "ui/main_window.h"
#include "ui/system_handler.h"

namespace pelora {
namespace {

constexpr std::string_view kChannelPrefix = "/.pelora-ipc/";
constexpr char kKeyHeader[] = "X-Pelora-Ipc-Key";
constexpr char kArgsHeader[] = "X-Pelora-Args";

// 32 bytes from the kernel's random source, as hex. The key lives as long as the process.
std::string make_key() {
  unsigned char raw[32];
  size_t have = 0;
  while (have < sizeof raw) {
    ssize_t n = getrandom(raw + have, sizeof raw - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fatal("error while running Pelora Mail: no random source for the command channel's key");
    have += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

bool key_matches(const char* given, const std::string& key) {
  if (!given || std::strlen(given) != key.size()) return false;
  return CRYPTO_memcmp(given, key.data(), key.size()) == 0;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A reference on a channel request, kept until its answer is sent.
struct HeldRequest {
  explicit HeldRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~HeldRequest() { g_object_unref(request); }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  WebKitURISchemeRequest* request;
};

// Answers a channel request: 200 with the JSON value or the raw bytes, or 500 with the error text
// as a JSON string. A request the page gave up on (a reload) takes the answer and drops it.
void finish(WebKitURISchemeRequest* request, bridge::CommandAnswer answer) {
  GBytes* bytes = nullptr;
  const char* type = "application/json";
  int status = 200;
  switch (answer.kind()) {
    case bridge::CommandAnswer::Kind::Json:
      bytes = g_bytes_new(answer.text().data(), answer.text().size());
      break;
    case bridge::CommandAnswer::Kind::Bytes: {
      auto* data = new std::vector<uint8_t>(answer.take_data());
      bytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                         [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, data);
      type = "application/octet-stream";
      break;
    }
    case bridge::CommandAnswer::Kind::Error: {
      std::string text = nlohmann::json(answer.text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      bytes = g_bytes_new(text.data(), text.size());
      status = 500;
      break;
    }
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Command Failed");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::optional<std::string> percent_decode(std::string_view text) {
  char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

// The largest request body a command takes: its arguments as JSON, or the bytes of a file the
// page writes. A page that sends more is answered with an error at once, before the rest is read.
constexpr size_t kMaxJsonArguments = 64u << 20;
constexpr size_t kMaxFileBytes = 512u << 20;
constexpr gsize kReadChunk = 1u << 20;

struct BodyRead {
  CommandBridge* bridge;
  WebKitURISchemeRequest* request;  // referenced
  std::string name;
  GInputStream* body;               // referenced
  size_t limit;
  std::vector<uint8_t> content;
};

// Answers a channel request with an error text for the page's promise.
void reject(WebKitURISchemeRequest* request, const std::string& text) {
  finish(request, bridge::CommandAnswer::error(text));
}

std::string too_large(const std::string& name, size_t limit) {
  return name + ": the arguments are too large (more than " + std::to_string(limit >> 20) + " MB).";
}

}  // namespace

struct CommandBridge::Groups {
  std::vector<std::unique_ptr<Plugin>> groups;
  Plugin* find(std::string_view name) const {
    for (const auto& g : groups)
      if (g->name() == name) return g.get();
    return nullptr;
  }
};

CommandBridge::CommandBridge(Shell& shell, const PluginRegistry& plugins, std::vector<bridge::ExtCommand> ext)
    : shell_(shell), plugins_(plugins), table_(*this, std::move(ext)), key_(make_key()),
      groups_(std::make_unique<Groups>()) {
  groups_->groups.push_back(make_app_group());
  groups_->groups.push_back(make_window_group());
  if (auto test = make_test_group()) groups_->groups.push_back(std::move(test));
}

CommandBridge::~CommandBridge() = default;

bool CommandBridge::take_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !std::string_view(path).starts_with(kChannelPrefix)) return false;

  // Only the window's own web view, showing one of the program's own pages, with this run's key.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  const char* page = caller ? webkit_web_view_get_uri(caller) : nullptr;
  if (!method || std::strcmp(method, "POST") != 0 || !headers ||
      !key_matches(soup_message_headers_get_one(headers, kKeyHeader), key_) || !view_ || caller != view_ || !page ||
      !is_own_page(page)) {
    refuse(request, "refused");
    return true;
  }
  auto name = percent_decode(std::string_view(path).substr(kChannelPrefix.size()));
  if (!name) {
    refuse(request, "refused");
    return true;
  }

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch_request(request, std::move(*name), {});
    return true;
  }
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  const size_t limit = type && std::strcmp(type, "application/octet-stream") == 0 ? kMaxFileBytes : kMaxJsonArguments;
  const goffset announced = soup_message_headers_get_content_length(headers);
  if (announced > 0 && static_cast<uint64_t>(announced) > limit) {
    g_object_unref(body);
    reject(request, too_large(*name, limit));
    return true;
  }
  auto* read = new BodyRead{this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(*name), body, limit, {}};
  read_body(read);
  return true;
}

void CommandBridge::read_body(void* pending) {
  auto* read = static_cast<BodyRead*>(pending);
  g_input_stream_read_bytes_async(
      read->body, kReadChunk, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* stream, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
        gsize size = 0;
        const auto* p = chunk ? static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size)) : nullptr;
        if (chunk && size > 0 && read->content.size() + size <= read->limit) {
          read->content.insert(read->content.end(), p, p + size);
          g_bytes_unref(chunk);
          read->bridge->read_body(read);
          return;
        }
        std::unique_ptr<BodyRead> done(read);
        if (error) {
          g_error_free(error);
          refuse(done->request, "the request could not be read");
        } else if (size > 0) {
          reject(done->request, too_large(done->name, done->limit));
        } else {
          done->bridge->dispatch_request(done->request, std::move(done->name), std::move(done->content));
        }
        if (chunk) g_bytes_unref(chunk);
        g_input_stream_close(done->body, nullptr, nullptr);
        g_object_unref(done->body);
        g_object_unref(done->request);
      },
      read);
}

void CommandBridge::dispatch_request(WebKitURISchemeRequest* request, std::string name, std::vector<uint8_t> body) {
  auto held = std::make_shared<HeldRequest>(request);
  bridge::CommandCall call;
  call.name = std::move(name);
  call.window = "main";
  call.own_page = true;
  call.reply = bridge::Reply([held](bridge::CommandAnswer answer) { finish(held->request, std::move(answer)); });

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  std::string args_text;
  if (type && std::strcmp(type, "application/octet-stream") == 0) {
    const char* encoded = soup_message_headers_get_one(headers, kArgsHeader);
    auto decoded = percent_decode(encoded ? encoded : "");
    if (!decoded) {
      call.reply.reject(call.name + ": the arguments could not be read.");
      return;
    }
    args_text = std::move(*decoded);
    call.bytes = std::move(body);
  } else {
    // Parsed from the body as it came: a large argument is not copied first.
    if (!body.empty()) {
      call.args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
      std::vector<uint8_t>().swap(body);
      if (call.args.is_discarded()) {
        call.reply.reject(call.name + ": the arguments are not valid JSON.");
        return;
      }
    }
  }
  if (!args_text.empty()) {
    call.args = nlohmann::json::parse(args_text, nullptr, false);
    if (call.args.is_discarded()) {
      call.reply.reject(call.name + ": the arguments are not valid JSON.");
      return;
    }
  }
  route(std::move(call));
}

void CommandBridge::route(bridge::CommandCall call) {
  bridge::route_call(std::move(call), shell_.capability(), table_,
                     [this](std::string_view plugin, bridge::CommandCall& c) {
                       Plugin* p = plugins_.find(plugin);
                       if (!p) p = groups_->find(plugin);
                       return p && p->dispatch(shell_, c);
                     });
}

void CommandBridge::attach(MainWindow& window) {
  view_ = window.web_view();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  const char* own_pages[] = {"pelora://localhost/*", nullptr};
  auto add = [&](std::string_view source) {
    std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add(bridge::shell_interface_script(key_, "linux"));
  for (auto script : plugins_.page_scripts()) add(script);

  window_active_ = gtk_window_is_active(window.window()) ? 1 : 0;
  g_signal_connect(window.window(), "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer self) {
                     auto* bridge = static_cast<CommandBridge*>(self);
                     int active = gtk_window_is_active(w) ? 1 : 0;
                     if (active == bridge->window_active_) return;
                     bridge->window_active_ = active;
                     bridge->emit(active ? "shell://focus" : "shell://blur", nullptr);
                   }),
                   this);

  // Whether the window can be seen. Hidden to the tray or minimised, its widget is unmapped (a
  // window manager that minimises without unmapping still marks the window minimised); covered
  // by other windows, the X server says so where nothing composites the screen. The page hears
  // `shell://hide` when it can no longer be seen and `shell://show` when it can again, and stops
  // whatever moves meanwhile.
  GtkWidget* toplevel = GTK_WIDGET(window.window());
  gtk_widget_add_events(toplevel, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  sight_.mapped = gtk_widget_get_mapped(toplevel);
  auto on_map = +[](GtkWidget*, GdkEvent* event, gpointer self) {
    auto* bridge = static_cast<CommandBridge*>(self);
    bridge->sight_.mapped = event->type == GDK_MAP;
    // Each new mapping is followed by a report of how much of the window is covered.
    if (bridge->sight_.mapped) bridge->sight_.covered = false;
    bridge->sight_changed();
    return FALSE;
  };
  g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(toplevel, "unmap-event", G_CALLBACK(on_map), this);
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     auto* bridge = static_cast<CommandBridge*>(self);
                     bridge->sight_.minimised = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                     bridge->sight_changed();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(toplevel, "visibility-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventVisibility* event, gpointer self) {
                     auto* bridge = static_cast<CommandBridge*>(self);
                     bridge->sight_.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
                     bridge->sight_changed();
                     return FALSE;
                   }),
                   this);
  // A page that loads while the window cannot be seen is told at once.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* bridge = static_cast<CommandBridge*>(self);
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     bridge->told_seen_ = true;
                     bridge->sight_changed();
                   }),
                   this);

  // Keys the page left unused. The web view hands each key press to the page first; one that no
  // listener prevented and that did nothing (no text typed, nothing scrolled or copied) comes back
  // to the toolkit and reaches handlers connected after the view's own. Among them are the keys
  // pressed in the message frame, whose document runs no script, so no listener of the page hears
  // them there: the page gets them as `shell://key` and decides (its shortcuts and Escape).
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                           const auto state = static_cast<GdkModifierType>(event->state);
                           bridge::KeyPress press;
                           press.escape = event->keyval == GDK_KEY_Escape;
                           press.unicode = gdk_keyval_to_unicode(event->keyval);
                           press.shift = state & GDK_SHIFT_MASK;
                           press.ctrl = state & GDK_CONTROL_MASK;
                           press.alt = state & GDK_MOD1_MASK;
                           press.meta = state & (GDK_META_MASK | GDK_SUPER_MASK);
                           if (auto key = bridge::page_key(press)) static_cast<CommandBridge*>(self)->emit("shell://key", *key);
                           return FALSE;
                         }),
                         this);
}

void CommandBridge::sight_changed() {
  const bool seen = sight_.seen();
  if (seen == told_seen_) return;
  told_seen_ = seen;
  emit(seen ? "shell://show" : "shell://hide", nullptr);
}

void CommandBridge::emit(std::string_view event, const nlohmann::json& payload) {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!page || !is_own_page(page)) return;
  std::string script = bridge::page_event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void CommandBridge::offer_link(const std::string& uri) {
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!page || !is_own_page(page)) {
    open_with_system(uri);
    return;
  }
  // The page answers how many of its handlers took the event.
  std::string script = bridge::page_event_script("shell://link", {{"url", uri}});
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<CommandBridge*, std::string>> link(static_cast<std::pair<CommandBridge*, std::string>*>(data));
        JSCValue* taken = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        bool by_page = taken && jsc_value_is_number(taken) && jsc_value_to_int32(taken) > 0;
        if (taken) g_object_unref(taken);
        if (!by_page) link->first->open_with_system(link->second);
      },
      new std::pair<CommandBridge*, std::string>(this, uri));
}

void CommandBridge::open_with_system(const std::string& uri) {
  if (MainWindow* main = shell_.main_window()) open_with_system_handler(main->window(), uri.c_str());
}

void CommandBridge::request_exit(int status) { shell_.quit(status); }

std::optional<std::string> CommandBridge::print(std::string_view window) {
  MainWindow* main = shell_.main_window();
  if (window != "main" || !main) return "print_page: the window has no page to print.";
  // The toolkit's print dialog shows on a later turn of the loop; the call is answered first.
  post_to_main([&shell = shell_] {
    if (MainWindow* w = shell.main_window()) {
      WebKitPrintOperation* op = webkit_print_operation_new(w->web_view());
      webkit_print_operation_run_dialog(op, w->window());
      g_object_unref(op);
    }
  });
  return std::nullopt;
}

mail::Engine* CommandBridge::engine() { return shell_.state().get<mail::Engine>().get(); }

}  // namespace pelora
