// The bar under the page that shows the downloads under way; it takes its own row, so the page
// keeps all of its content visible.
#include "desktop/downloads.h"

namespace kestrelbox {

// Builds the widget tree the caller puts in place of the bare page, and fills `strip`, which the
// show and hide functions below work on. The strip starts out hidden, as a revealer reveals
// nothing until told to.
GtkWidget* wrap_with_download_strip(DownloadStrip& strip, GtkWidget* webview) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), webview, TRUE, TRUE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(row, 12);
  gtk_widget_set_margin_end(row, 12);
  gtk_widget_set_margin_top(row, 4);
  gtk_widget_set_margin_bottom(row, 4);
  GtkWidget* label = gtk_label_new("");
  // A long text loses its middle, so its start and its end stay readable.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_hexpand(bar, TRUE);
  gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), bar, TRUE, TRUE, 0);
  gtk_widget_show_all(row);

  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_container_add(GTK_CONTAINER(revealer), row);
  gtk_box_pack_end(GTK_BOX(column), revealer, FALSE, FALSE, 0);
  // Shown one by one rather than with show_all on the column, which would also show the page; its
  // visibility stays the caller's choice.
  gtk_widget_show(revealer);
  gtk_widget_show(column);

  // No reference is taken: the widgets live by their containers.
  strip = {.revealer = revealer, .label = label, .bar = bar};
  return column;
}

void show_download_strip(DownloadStrip& strip, const std::string& text, double fraction,
                         bool total_known) {
  // Nothing to do before the strip is built.
  if (strip.revealer == nullptr) return;
  gtk_label_set_text(GTK_LABEL(strip.label), text.c_str());
  if (total_known) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(strip.bar), fraction);
  } else {
    // `fraction` is ignored here. Each call moves the block one step, so it travels only while
    // calls keep coming.
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(strip.bar));
  }
  gtk_revealer_set_reveal_child(GTK_REVEALER(strip.revealer), TRUE);
}

// Text and bar keep their last state while hidden; the next show sets them again.
void hide_download_strip(DownloadStrip& strip) {
  if (strip.revealer == nullptr) return;
  gtk_revealer_set_reveal_child(GTK_REVEALER(strip.revealer), FALSE);
}

}  // namespace kestrelbox
