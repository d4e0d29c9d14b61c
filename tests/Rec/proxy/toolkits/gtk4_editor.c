// A GTK4 editor for the toolkit matrix, started as "krel-gtk4-editor FILE": a
// 600x400 window at 0,0 with a button above a text view of FILE, whose text
// control+s writes back. GTK4 programs of the desktop take input the same way;
// this one has no session bus, no settings daemon and no other files to need.
#include <gtk/gtk.h>

static const char* gPath;
static GtkTextBuffer* gBuffer;

static gboolean Save(GtkWidget* widget, GVariant* args, gpointer data) {
  GtkTextIter start, end;
  char* text;
  (void)widget, (void)args, (void)data;
  gtk_text_buffer_get_bounds(gBuffer, &start, &end);
  text = gtk_text_buffer_get_text(gBuffer, &start, &end, FALSE);
  if (!g_file_set_contents(gPath, text, -1, NULL)) g_printerr("krel-gtk4-editor: cannot write %s\n", gPath);
  g_free(text);
  return TRUE;
}

int main(int argc, char** argv) {
  GtkWidget *window, *box, *scroll, *view;
  GtkEventController* keys;
  GtkTextIter start;
  char* text = NULL;
  gsize length = 0;
  if (argc != 2) {
    g_printerr("use: krel-gtk4-editor FILE\n");
    return 2;
  }
  gPath = argv[1];
  gtk_init();
  window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "krel-gtk4-editor");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("A Button"));
  scroll = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scroll, TRUE);
  /* The wheel scrolls, but no scroll bar shows: an overlay one fades in and out
   * with the frames as they come, a plain one's slider follows the text view's
   * estimate of its height, which it refines in idle time. */
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
  view = gtk_text_view_new();
  gBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  if (g_file_get_contents(gPath, &text, &length, NULL)) gtk_text_buffer_set_text(gBuffer, text, (int)length);
  g_free(text);
  gtk_text_buffer_get_start_iter(gBuffer, &start);
  gtk_text_buffer_place_cursor(gBuffer, &start);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
  gtk_box_append(GTK_BOX(box), scroll);
  gtk_window_set_child(GTK_WINDOW(window), box);
  keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>s"), gtk_callback_action_new(Save, NULL, NULL)));
  gtk_widget_add_controller(window, keys);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  while (g_list_model_get_n_items(gtk_window_get_toplevels()) > 0) g_main_context_iteration(NULL, TRUE);
  return 0;
}
