/*
 * Restores the main window's placement at start and saves it at exit. Set-up reads the state file
 * into `states_`; once the window exists, `window_created` computes a placement, applies it and
 * starts a tracker from it. GTK signals then feed the tracker until closing or destruction freezes
 * it. The exit step writes the tracker's snapshot back among the other saved states.
 */
#include "plugins/window_state_plugin.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/paths.h"
#include "app/private_files.h"
#include "app/window_placement.h"
#include "app/window_state.h"
#include "shell/shell.h"
#include "ui/main_window.h"

namespace pelora {
namespace {

// Far larger than any real state file; a bigger one is not ours.
constexpr size_t kMaxStateFileSize = 1 << 20;

// The list may be empty when there is no display. The primary monitor is put in front without
// being removed from its own place: with monitors A and B and B primary, the result is B, A, B.
std::vector<Rect> monitor_work_areas() {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back(Rect{r.x, r.y, r.width, r.height});
  }
  // The primary monitor first: a window that lost its place is centred there.
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(primary, &r);
    areas.insert(areas.begin(), Rect{r.x, r.y, r.width, r.height});
  }
  return areas;
}

class WindowStatePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }

  SetupOutcome setup(Shell&) override {
    // Each step may come up empty: a missing, oversized or unreadable state file leaves `states_`
    // empty and the window gets its placement without saved geometry. Set-up still succeeds, and
    // the exit step can write a new file as long as the folder is known.
    if (auto dir = app_config_dir(process_environment())) file_ = *dir / kWindowStateFileName;
    if (file_)
      if (auto text = read_small_file(*file_, kMaxStateFileSize))
        if (auto states = parse_window_states(*text)) states_ = std::move(*states);
    return SetupOutcome::next();
  }

  void window_created(Shell& shell, std::string_view label) override {
    MainWindow* main = shell.main_window();
    if (label != "main" || !main) return;
    window_ = main->window();
    std::optional<WindowGeometry> saved;
    if (auto it = states_.find(std::string(label)); it != states_.end()) saved = it->second;
    std::vector<Rect> areas = monitor_work_areas();
    Placement p = place_window(main_window_config(shell.config()), saved, areas);
    apply(p);
    // The tracker must exist before the signals below are connected, because their handlers
    // dereference it unchecked. Starting it from the applied placement gives it values even if no
    // event ever arrives.
    tracker_.emplace(p);

    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_visibility), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_visibility), this);
    g_signal_connect(window_, "notify::decorated", G_CALLBACK(on_decorated), this);
    // Runs only when no handler kept the window from closing: it is about to be destroyed, and
    // what it looks like now is what the next start restores.
    g_signal_connect_after(window_, "delete-event", G_CALLBACK(on_closing), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  }

  // Does nothing if the main window was never set up or no configuration folder is known. A window
  // that is still open is read once more; after a freeze the tracker's last values are used as
  // they are.
  void exit(Shell&) override {
    if (!tracker_ || !file_) return;
    if (window_ && !tracker_->frozen()) record_now();
    // Replaces the one entry, so states read for other labels are written back unchanged.
    states_["main"] = tracker_->snapshot();
    if (!make_private_dirs(file_->parent_path())) return;
    replace_file(*file_, serialise_window_states(states_));
  }

 private:
  // Normal size and position are set before maximising or going fullscreen, so the window has them
  // to return to. `p.x` and `p.y` count only when the window is not centred.
  void apply(const Placement& p) {
    gtk_window_set_decorated(window_, p.decorated);
    gtk_window_set_default_size(window_, static_cast<gint>(p.width), static_cast<gint>(p.height));
    if (p.centre) {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    } else {
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_move(window_, p.x, p.y);
    }
    if (p.maximized) gtk_window_maximize(window_);
    if (p.fullscreen) gtk_window_fullscreen(window_);
  }

  // Brings the tracker up to date from the live window instead of from events. A window with no
  // GdkWindow yet counts as neither maximised nor fullscreen.
  void record_now() {
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    tracker_->state_changed(state & GDK_WINDOW_STATE_MAXIMIZED, state & GDK_WINDOW_STATE_FULLSCREEN);
    // An unmapped window has no position worth reading, so the tracker keeps the geometry it has.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
      tracker_->configured(x, y, static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0)));
    tracker_->visibility_changed(gtk_widget_get_visible(GTK_WIDGET(window_)));
    tracker_->decorations_changed(gtk_window_get_decorated(window_));
  }

  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowStatePlugin*>(data);
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    // The clamp matters because the tracker takes unsigned sizes: -1 would otherwise turn into
    // 4294967295.
    self->tracker_->configured(x, y, static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0)));
    // FALSE lets GTK's own handling of the event continue.
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowStatePlugin*>(data);
    GdkWindowState s = event->new_window_state;
    self->tracker_->state_changed(s & GDK_WINDOW_STATE_MAXIMIZED, s & GDK_WINDOW_STATE_FULLSCREEN);
    return FALSE;
  }

  static void on_visibility(GtkWidget* widget, gpointer data) {
    static_cast<WindowStatePlugin*>(data)->tracker_->visibility_changed(gtk_widget_get_visible(widget));
  }

  static void on_decorated(GObject* window, GParamSpec*, gpointer data) {
    static_cast<WindowStatePlugin*>(data)->tracker_->decorations_changed(gtk_window_get_decorated(GTK_WINDOW(window)));
  }

  // Freezing here also tells the exit step not to read the window again, so the look at closing
  // time is what gets saved.
  static gboolean on_closing(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowStatePlugin*>(data)->tracker_->freeze();
    return FALSE;
  }

  // Also covers a window destroyed without a delete event. Clearing the pointer keeps the exit
  // step from touching a widget that is gone.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowStatePlugin*>(data);
    self->tracker_->freeze();
    self->window_ = nullptr;
  }

  // Empty when no configuration folder was found; then nothing is loaded or saved.
  std::optional<std::filesystem::path> file_;
  WindowStates states_;
  GtkWindow* window_ = nullptr;
  // Empty until `window_created` has placed the main window.
  std::optional<WindowStateTracker> tracker_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_state_plugin() { return std::make_unique<WindowStatePlugin>(); }

}  // namespace pelora
