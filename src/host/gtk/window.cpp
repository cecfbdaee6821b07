#include "host/gtk/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/build_config.hpp"
#include "host/gtk/bridge_script.hpp"
#include "host/gtk/icon_png.hpp"
#include "host/web/assets.hpp"
#include "host/web/bridge.hpp"
#include "platform/folders.hpp"

namespace morvane::gtk {
namespace {

constexpr const char* kScheme = "morvane";
constexpr const char* kAppOrigin = "morvane://app/";
constexpr const char* kDevServer = "http://127.0.0.1:1420/";

struct Shell {
    Dispatcher* dispatcher = nullptr;
    AppState* state = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string start_uri;
};

bool is_own_page(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view text(uri);
    return text.starts_with(kAppOrigin) || (build_config::kUiDevServer && text.starts_with(kDevServer));
}

// Events reach the page on the main thread, whichever thread emits them.
class WindowEvents final : public EventSink {
public:
    explicit WindowEvents(Shell& shell) : shell_(shell) {}
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
        auto* script = new std::string("window.__morvaneEmit(" + json::to_text(Json(std::string(event))) + "," +
                                       json::to_text(payload) + ");");
        auto* view = shell_.view;
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<std::pair<WebKitWebView*, std::string*>*>(data);
                webkit_web_view_evaluate_javascript(pending->first, pending->second->c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            new std::pair<WebKitWebView*, std::string*>(view, script),
            [](gpointer data) {
                auto* pending = static_cast<std::pair<WebKitWebView*, std::string*>*>(data);
                delete pending->second;
                delete pending;
            });
        return {};
    }

private:
    Shell& shell_;
};

// An answer on its way back to the page; replies are only touched on the
// main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

void deliver(PendingReply* pending) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<PendingReply*>(data);
            JSCValue* value = jsc_value_new_from_json(p->context, p->envelope.c_str());
            webkit_script_message_reply_return_value(p->reply, value);
            g_object_unref(value);
            return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
            auto* p = static_cast<PendingReply*>(data);
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->context);
            delete p;
        });
}

// Carries one answer envelope to the page, holding the reply until then.
web::Reply reply_to(WebKitScriptMessageReply* reply, JSCValue* message) {
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    return [held, context](Json envelope) { deliver(new PendingReply{held, context, json::to_text(envelope)}); };
}

Json choose_folder(Shell& shell) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Выберите папку", GTK_WINDOW(shell.window),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    Json chosen = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    g_object_unref(dialog);
    return chosen;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    auto answer = reply_to(reply, message);
    // Only the embedded interface may use the bridge.
    if (!is_own_page(webkit_web_view_get_uri(shell.view))) {
        answer(web::err_envelope("the launcher's bridge is not available to this page"));
        return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    auto parsed = json::parse_strict(text ? text : "");
    g_free(text);
    if (!parsed) {
        answer(web::err_envelope("invalid bridge message: " + parsed.error()));
        return TRUE;
    }
    static WindowEvents* events = new WindowEvents(shell);  // lives as long as the process
    web::handle_message(
        *parsed, *shell.dispatcher, CommandContext{*shell.state, *events},
        [&shell](web::Reply chosen) { chosen(choose_folder(shell)); }, std::move(answer));
    return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    const assets::Asset* asset = assets::find_served(path);
    if (asset == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the launcher: %.*s",
                                    static_cast<int>(path.size()), path.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type(assets::content_type(asset->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

std::expected<WebKitWebContext*, std::string> make_context() {
    auto data = platform::app_data_dir();
    if (!data) return std::unexpected("cannot resolve application directory: " + data.error());
    auto cache = platform::app_cache_dir();
    if (!cache) return std::unexpected("cannot resolve application directory: " + cache.error());
    // WebKit would otherwise write under folders named after the program.
    std::string data_dir = (*data / "webkit").string();
    std::string cache_dir = (*cache / "webkit").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return context;
}

WebKitWebView* make_view(Shell& shell, WebKitWebContext* context, bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "morvane", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::morvane", G_CALLBACK(on_message), &shell);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Compositing on the GPU costs tens of megabytes for a page that does not need it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, build_config::kUiDevServer);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    return view;
}

void enable_automation(Shell& shell, WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "Morvane Launcher");
                         webkit_application_info_set_version(info, 0, 1, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                              return static_cast<Shell*>(d)->view;
                                          }),
                                          data);
                     }),
                     &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_destroy(static_cast<Shell*>(data)->window);
                     }),
                     &shell);
}

int fatal(const std::string& reason) {
    std::fprintf(stderr, "error while running Morvane Launcher: %s\n", reason.c_str());
    return 1;
}

// GTK's accessibility bridge asks for the accessibility bus while GTK starts
// and waits for it, and the asking starts it when nothing runs it yet: a good
// part of the window's start on a desktop where nothing uses accessibility.
// Desktops that do start it with the session, and there GTK connects to it as
// usual. (WebKit starts it later on its own, without holding up the window.)
void skip_unstarted_accessibility_bus() {
    if (g_getenv("NO_AT_BRIDGE") != nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return;
    gboolean running = TRUE;
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
    if (!running) g_setenv("NO_AT_BRIDGE", "1", FALSE);
}

}  // namespace

int run_window(Dispatcher& dispatcher, AppState& state, const web::WindowOptions& options, int argc, char** argv) {
    g_set_prgname(platform::kAppIdentifier);
    g_set_application_name("Morvane Launcher");
    skip_unstarted_accessibility_bus();
    if (!gtk_init_check(&argc, &argv)) return fatal("cannot open a display for the window");

    static Shell shell;
    shell.dispatcher = &dispatcher;
    shell.state = &state;
    auto context = make_context();
    if (!context) return fatal(context.error());
    if (assets::find("index.html") == nullptr && !build_config::kUiDevServer)
        return fatal("the interface is missing from this build");

    shell.view = make_view(shell, *context, options.automation);
    if (options.automation) enable_automation(shell, *context);
    // Loading first lets WebKit start its processes while the window is built.
    webkit_web_view_load_uri(
        shell.view, build_config::kUiDevServer ? kDevServer : (std::string(kAppOrigin) + "index.html").c_str());
    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell.window), "Morvane Launcher");
    gtk_window_set_default_size(GTK_WINDOW(shell.window), 1280, 720);
    GdkGeometry minimum{};
    minimum.min_width = 1080;
    minimum.min_height = 680;
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(shell.window), platform::kAppIdentifier);
    // Run from a build folder, the icon theme does not know the launcher yet.
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), platform::kAppIdentifier)) {
        if (GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr)) {
            if (gdk_pixbuf_loader_write(loader, kIconPng, sizeof kIconPng, nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr))
                gtk_window_set_icon(GTK_WINDOW(shell.window), gdk_pixbuf_loader_get_pixbuf(loader));
            g_object_unref(loader);
        }
    }
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    gtk_main();
    // Closing the window ends the process: commands still running are
    // abandoned, as the player asked for by closing it.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace morvane::gtk
