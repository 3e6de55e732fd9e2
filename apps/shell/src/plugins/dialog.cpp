#include "plugins/dialog.h"

#include <gtk/gtk.h>

#include "app/save_name.h"
#include "plugins/save_choices.h"
#include "security/shell_rights.h"
#include "shell/shell.h"
#include "ui/main_window.h"

namespace pelora {
namespace {

struct OpenDialog {
  GtkFileChooserNative* dialog;
  bridge::Reply reply;
  std::shared_ptr<SaveChoices> choices;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)) : nullptr;
  if (path) {
    open->choices->paths.insert(path);
    open->reply.resolve(std::string(path));
    g_free(path);
  } else {
    open->reply.send(bridge::CommandAnswer::null());
  }
  g_object_unref(native);
}

// The native save dialog (through the desktop portal where the desktop asks for it). The suggested
// name may come from mail and is reduced to a plain file name first; overwriting asks the user.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  PluginRights rights() const override { return dialog_rights(); }

  SetupOutcome setup(Shell& shell) override {
    choices_ = std::make_shared<SaveChoices>();
    shell.state().manage(choices_);
    return SetupOutcome::next();
  }

  bool dispatch(Shell& shell, bridge::CommandCall& call) override {
    if (call.command != "save") return false;
    static constexpr bridge::ArgSpec kSpec[] = {{"defaultPath", bridge::ArgKind::OptionalText}};
    if (auto error = bridge::check_arguments(call.name, call.args, kSpec)) {
      call.reply.reject(*error);
      return true;
    }
    std::string suggested;
    if (call.args.is_object() && call.args.contains("defaultPath") && call.args["defaultPath"].is_string())
      suggested = call.args["defaultPath"].get<std::string>();
    MainWindow* main = shell.main_window();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, main ? main->window() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The user's download folder, else the home folder (never the program's working directory).
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
    if (folder) gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, safe_file_name(suggested).c_str());
    auto* open = new OpenDialog{dialog, std::move(call.reply), choices_};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    // Shown without a nested loop: other calls keep being answered while the dialog is open.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }

 private:
  std::shared_ptr<SaveChoices> choices_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace pelora
