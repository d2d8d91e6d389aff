// The bar under the page that shows the downloads under way, one row each with a button that
// cancels it; it takes its own row, so the page keeps all of its content visible.
#include "desktop/downloads/downloads.h"

namespace kestrelbox {
namespace {

// Rows beyond these scroll: fifty downloads at once must not push the page away.
constexpr int kVisibleRowsHeight = 120;

void on_cancel_clicked(GtkButton*, gpointer download) {
  cancel_download(static_cast<WebKitDownload*>(download));
}

DownloadRow new_row(WebKitDownload* download) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(row, 12);
  gtk_widget_set_margin_end(row, 6);
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_hexpand(bar, TRUE);
  gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
  GtkWidget* cancel = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(cancel), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(cancel, "Download abbrechen");
  atk_object_set_name(gtk_widget_get_accessible(cancel), "Download abbrechen");
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel_clicked), download);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), bar, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), cancel, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  return {.row = row, .label = label, .bar = bar};
}

void show_row(const DownloadRow& row, const DownloadProgress& progress) {
  gtk_label_set_text(GTK_LABEL(row.label), progress_text({progress}).c_str());
  // Before the first bytes the bar stays empty: the moving bar of an unknown length has the
  // window drawn anew in every frame.
  if (progress.total != 0 || progress.received == 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.bar), progress_fraction({progress}));
  } else {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.bar));
  }
}

}  // namespace

GtkWidget* wrap_with_download_strip(DownloadStrip& strip, GtkWidget* webview) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), webview, TRUE, TRUE, 0);

  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_top(rows, 2);
  gtk_widget_set_margin_bottom(rows, 2);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // A plain scroll bar, there only when the rows overflow: the overlaid one fades in when the
  // strip first shows, drawing the window anew in every frame of it.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kVisibleRowsHeight);
  gtk_container_add(GTK_CONTAINER(scrolled), rows);
  gtk_widget_show_all(scrolled);

  GtkWidget* revealer = gtk_revealer_new();
  // Shown and hidden at once: a sliding strip would resize the page, and have the engine lay it
  // out and draw it anew, in every frame of the slide.
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  gtk_container_add(GTK_CONTAINER(revealer), scrolled);
  gtk_box_pack_end(GTK_BOX(column), revealer, FALSE, FALSE, 0);
  gtk_widget_show(revealer);
  gtk_widget_show(column);

  strip.revealer = revealer;
  strip.rows = rows;
  return column;
}

void show_download_rows(DownloadStrip& strip,
                        const std::map<WebKitDownload*, RunningDownload>& running) {
  if (strip.revealer == nullptr) return;
  for (auto shown = strip.shown.begin(); shown != strip.shown.end();) {
    if (running.contains(shown->first)) {
      ++shown;
      continue;
    }
    gtk_widget_destroy(shown->second.row);
    shown = strip.shown.erase(shown);
  }
  for (const auto& [download, state] : running) {
    auto [row, added] = strip.shown.try_emplace(download);
    if (added) {
      row->second = new_row(download);
      gtk_box_pack_start(GTK_BOX(strip.rows), row->second.row, FALSE, FALSE, 0);
    }
    show_row(row->second, state.progress);
  }
  gtk_revealer_set_reveal_child(GTK_REVEALER(strip.revealer), !running.empty());
}

}  // namespace kestrelbox
