/*
 * Takes a path and a block of bytes from a page call, checks both, and starts an asynchronous GIO
 * write. The allowed paths come from the `SaveChoices` in the shell's managed state, which the
 * save dialog fills. A refused call is answered before `dispatch` returns; otherwise the reply
 * travels with the write and is answered from its callback.
 */
#include "plugins/fs.h"

#include <gio/gio.h>

#include "plugins/save_choices.h"
#include "security/shell_rights.h"
#include "shell/shell.h"

namespace pelora {
namespace {

// Writes a whole file, only to a path the user picked in the save dialog during this run. The file
// is replaced through a temporary file, so it holds either its old content or exactly the new bytes.
class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  PluginRights rights() const override { return fs_rights(); }

  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command != "write_file") return false;
    auto path = bridge::text_argument(call.name, call.args, "path");
    if (path.error) {
      call.reply.reject(*path.error);
      return true;
    }
    if (!call.bytes) {
      call.reply.reject(call.name + ": the file's content is missing.");
      return true;
    }
    auto choices = shell.state().get<SaveChoices>();
    // Paths are compared as exact strings, so another spelling of a chosen file is refused.
    if (!choices || !choices->paths.contains(path.value)) {
      call.reply.reject(call.name + ": the file was not chosen in the save dialog.");
      return true;
    }
    // The bytes are moved, not copied, into a heap vector that the GBytes owns. Its free function
    // deletes the vector with the last reference, so the data outlasts this call.
    auto* data = new std::vector<uint8_t>(std::move(*call.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                               [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, data);
    GFile* file = g_file_new_for_path(path.value.c_str());
    auto* reply = new bridge::Reply(std::move(call.reply));
    g_file_replace_contents_bytes_async(
        file, bytes, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
          std::unique_ptr<bridge::Reply> reply(static_cast<bridge::Reply*>(user));
          GError* error = nullptr;
          if (g_file_replace_contents_finish(G_FILE(source), result, nullptr, &error)) {
            reply->send(bridge::CommandAnswer::null());
          } else {
            reply->reject(std::string("The file could not be saved: ") + error->message);
            g_error_free(error);
          }
        },
        reply);
    // The running operation holds its own references, so dropping these does not cut the write
    // short.
    g_bytes_unref(bytes);
    g_object_unref(file);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace pelora
