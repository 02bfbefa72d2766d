// The peer of the window benchmark: a bare WebKitGTK window of the same size showing the same page, served
// plainly from a folder on a custom scheme (no compression, no policy, no bridge, no checks). The benchmark
// hands it the page as the launcher's build has it, and watches its window from outside
// (bench/paint_watch.cpp), so it carries no probe of its own.
//   pelko_bare_webview PAGE_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "window_probe.hpp"

namespace {

std::string ui_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GFile* file = g_file_new_for_path((ui_dir + path).c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = path.ends_with(".js")     ? "text/javascript"
                     : path.ends_with(".css")  ? "text/css"
                     : path.ends_with(".png")  ? "image/png"
                     : path.ends_with(".ttf")  ? "font/ttf"
                                               : "text/html";
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ui_dir = argv[1];
  pelko::test::set_webview_environment();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "pelko", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "pelko");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_widget_set_size_request(view, 480, 280);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pelko://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
