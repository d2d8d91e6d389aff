#include "desktop/tray/tray_entry.h"

#include <dlfcn.h>
#include <unistd.h>

#include "desktop/desktop_shell.h"
#include "desktop/tray/tray_image_dir.h"

namespace kestrelbox {

// The few entry points we use, declared from the library's documented C API. Its headers are
// not included: the library is never linked.
struct AppIndicatorLibrary {
  using Indicator = GObject;
  enum Category { application_status = 0 };
  enum IndicatorStatus { passive = 0, active = 1 };

  void* handle = nullptr;
  Indicator* (*create)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*set_status)(Indicator*, int status) = nullptr;
  void (*set_icon_theme_path)(Indicator*, const gchar* path) = nullptr;
  void (*set_icon_full)(Indicator*, const gchar* icon_name, const gchar* description) = nullptr;
  void (*set_menu)(Indicator*, GtkMenu* menu) = nullptr;
  void (*set_label)(Indicator*, const gchar* label, const gchar* guide) = nullptr;
  void (*set_title)(Indicator*, const gchar* title) = nullptr;  // optional
};

namespace {

constexpr const char* kLibraryNames[] = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

// The start of the library's class structure as its documented C API lays it out: the two
// overridable functions follow the parent class and eight function pointers.
struct AppIndicatorClassStart {
  GObjectClass parent_class;
  void (*signal_handlers[8])();
  GtkStatusIcon* (*fallback)(GObject* indicator);
  void (*unfallback)(GObject* indicator, GtkStatusIcon* status_icon);
};

template <class Function>
bool bind(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

Result<std::shared_ptr<AppIndicatorLibrary>> open_library() {
  std::string last_error = "no library name tried";
  for (const char* name : kLibraryNames) {
    void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      last_error = error ? error : name;
      continue;
    }
    auto library = std::make_shared<AppIndicatorLibrary>();
    library->handle = handle;
    if (bind(handle, "app_indicator_new", library->create) &&
        bind(handle, "app_indicator_set_status", library->set_status) &&
        bind(handle, "app_indicator_set_icon_theme_path", library->set_icon_theme_path) &&
        bind(handle, "app_indicator_set_icon_full", library->set_icon_full) &&
        bind(handle, "app_indicator_set_menu", library->set_menu) &&
        bind(handle, "app_indicator_set_label", library->set_label)) {
      bind(handle, "app_indicator_set_title", library->set_title);
      return library;
    }
    const char* error = dlerror();
    last_error = error ? error : std::string(name) + " lacks an AppIndicator function";
    dlclose(handle);
  }
  return Error{last_error};
}

// A folder of the indicator's own. AppIndicator takes an indicator's folder off the
// process-wide icon-theme search path when the indicator changes folders: a folder shared
// between indicators would vanish from under the others, and the library's own look for it on
// that path then reads past the end of the path's list. The folder and its images go when the
// program quits.
Result<std::string> new_indicator_folder(TrayState& tray) {
  const std::string name = std::to_string(::getpid()) + "-" + std::to_string(++tray.folder_counter);
  Result<std::string> folder =
      new_tray_image_folder(g_getenv("XDG_RUNTIME_DIR"), g_get_tmp_dir(), name);
  if (folder) tray.image_folders.push_back(*folder);
  return folder;
}

// Writes the image under a new name, so that hosts which cache by name show the new one.
Result<std::string> write_tray_image(const std::string& id, IndicatorImages& images,
                                     const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Error{"the tray image of " + id + " is not a whole RGBA image"};
  }
  const std::string name = "icon-" + std::to_string(++images.written);
  const std::string path = images.folder + "/" + name + ".png";
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = "cannot write the tray image " + path + ": " + error->message;
    g_error_free(error);
    return Error{text};
  }
  return name;
}

// Without a StatusNotifier host the library falls back to an icon in an X11 system tray. Wayland
// has none: there the fallback only warns, again and again, so it is switched off.
void switch_off_fallback_on_wayland(void* handle) {
  if (!on_wayland_display()) return;
  GType (*indicator_type)() = nullptr;
  if (!bind(handle, "app_indicator_get_type", indicator_type)) return;
  auto* indicator_class = static_cast<AppIndicatorClassStart*>(g_type_class_ref(indicator_type()));
  indicator_class->fallback = nullptr;
  indicator_class->unfallback = nullptr;
}

}  // namespace

std::string load_appindicator(TrayState& tray) {
  if (tray.appindicator) return {};
  Result<std::shared_ptr<AppIndicatorLibrary>> library = open_library();
  if (!library)
    return "Failed to load ayatana-appindicator3 or appindicator3 dynamic library\n" +
           library.error();
  switch_off_fallback_on_wayland((*library)->handle);
  tray.appindicator = *library;
  return {};
}

Status create_tray_entry(TrayState& tray, const TrayEntrySpec& spec) {
  Result<GObject*> indicator = create_indicator(tray, spec.id);
  if (!indicator) return Error{indicator.error()};
  IndicatorImages images;
  Status shown = set_indicator_image(tray, *indicator, spec.id, images, spec.image);
  if (!shown) {
    release_indicator(tray.appindicator, *indicator);
    return shown;
  }
  if (spec.menu) {
    tray.appindicator->set_menu(*indicator, spec.menu);
  } else {
    // An entry without a menu does nothing when clicked. Passive, it is published to no host and
    // gets no stand-in icon in a legacy tray, whatever starts first.
    tray.appindicator->set_status(*indicator, AppIndicatorLibrary::passive);
  }
  if (!spec.title.empty()) tray.appindicator->set_label(*indicator, spec.title.c_str(), "");
  // Kept registered until the process ends.
  tray.indicators.push_back(*indicator);
  return {};
}

Result<GObject*> create_indicator(TrayState& tray, const std::string& id) {
  std::string load_error = load_appindicator(tray);
  if (!load_error.empty()) return Error{load_error};
  const std::string indicator_id = "kestrelbox-tray-" + id;
  GObject* indicator =
      tray.appindicator->create(indicator_id.c_str(), "", AppIndicatorLibrary::application_status);
  if (!indicator) return Error{"cannot create the tray indicator " + indicator_id};
  tray.appindicator->set_status(indicator, AppIndicatorLibrary::active);
  return indicator;
}

Status set_indicator_image(TrayState& tray, GObject* indicator, const std::string& id,
                           IndicatorImages& images, const RgbaImage& image) {
  const bool first = images.folder.empty();
  if (first) {
    Result<std::string> folder = new_indicator_folder(tray);
    if (!folder) return Error{folder.error()};
    images.folder = *folder;
  }
  Result<std::string> icon = write_tray_image(id, images, image);
  if (!icon) return Error{icon.error()};
  if (first) {
    // Put on the icon-theme search path by us, and left there for good: without a status
    // notifier host the library shows a status icon, and its own look for the folder on that
    // path reads past the end of the path's list whenever the folder is not on it.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), images.folder.c_str());
    tray.appindicator->set_icon_theme_path(indicator, images.folder.c_str());
  }
  tray.appindicator->set_icon_full(indicator, icon->c_str(), "icon");
  return {};
}

void set_indicator_label(TrayState& tray, GObject* indicator, const std::string& label) {
  tray.appindicator->set_label(indicator, label.c_str(), "");
}

void set_indicator_title(TrayState& tray, GObject* indicator, const std::string& title) {
  if (tray.appindicator->set_title) tray.appindicator->set_title(indicator, title.c_str());
}

void set_indicator_menu(TrayState& tray, GObject* indicator, GtkMenu* menu) {
  tray.appindicator->set_menu(indicator, menu);
}

void set_indicator_active(TrayState& tray, GObject* indicator, bool active) {
  tray.appindicator->set_status(
      indicator, active ? AppIndicatorLibrary::active : AppIndicatorLibrary::passive);
}

void release_indicator(const std::shared_ptr<AppIndicatorLibrary>& library, GObject* indicator) {
  library->set_status(indicator, AppIndicatorLibrary::passive);
  g_object_unref(indicator);
}

std::string next_tray_id(TrayState& tray) {
  return std::to_string(::getpid()) + "-" + std::to_string(++tray.sequence);
}

}  // namespace kestrelbox
