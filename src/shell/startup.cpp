#include "shell/startup.h"

#include <glib.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "platform/curl/builtin_roots.h"
#include "platform/curl/curl_http_client.h"
#include "platform/linux/bus_environment_linux.h"
#include "platform/linux/deep_link_linux.h"
#include "platform/linux/keychain_linux.h"
#include "platform/linux/main_thread_linux.h"
#include "platform/linux/message_dialog_linux.h"
#include "platform/linux/runtime_folder_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/toolkit.h"
#include "platform/linux/url_opener_linux.h"
#include "platform/task_sequence.h"
#include "platform/thread_executor.h"
#include "shell/app_config.h"
#include "shell/asset_server.h"
#include "shell/command_table.h"
#include "shell/framework_commands.h"
#include "shell/framework_host_gtk.h"
#include "shell/page_commands.h"
#include "shell/routing.h"
#include "shell/web_window.h"

namespace quillmoor::shell {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = std::size_t{8} * 1024 * 1024;

constexpr int STARTUP_FAILED_STATUS = 101;
constexpr std::string_view COULD_NOT_START = "Quillmoor could not start";
// How the program ends when the web engine fails once start-up is over: one line that names the
// failure, and a status of its own.
constexpr int ENGINE_FAILED_STATUS = 102;
constexpr std::string_view ENGINE_FAILED = "The web engine failed";
// How the program ends when its connection to the display is lost: likewise, where the toolkit
// would end it silently with the status of a failed hand-over.
constexpr int DISPLAY_LOST_STATUS = 103;
constexpr std::string_view DISPLAY_LOST = "The display was lost";

// A page whose web process keeps dying is not loaded again for ever: the third end within this
// span ends the program.
constexpr std::size_t WEB_PROCESS_ENDS_TO_STOP = 3;
constexpr std::chrono::minutes WEB_PROCESS_END_SPAN{1};

// The GL dispatch library's list of driver descriptions, and a list that names none.
constexpr const char* GL_DRIVER_LIST = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* NO_GL_DRIVERS = "/dev/null";

// The page's script runs once at load and then waits for the person: the engine's optimising
// compilers would only hold memory (over 5 MiB in the web process) for code that never gets hot.
// Its interpreter and its expression compiler stay.
constexpr std::array<const char*, 3> SCRIPT_COMPILER_TIERS = {"JSC_useBaselineJIT", "JSC_useDFGJIT",
                                                              "JSC_useFTLJIT"};

[[noreturn]] void end_with(int status, std::string_view what, std::string_view description) {
  std::fprintf(stderr, "quillmoor-desktop: %.*s: %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(description.size()), description.data());
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void fail_startup(std::string_view what, std::string_view description) {
  end_with(STARTUP_FAILED_STATUS, what, description);
}

[[noreturn]] void lose_display(const std::string& description) {
  end_with(DISPLAY_LOST_STATUS, DISPLAY_LOST, description);
}

// The context thread's own notice, then the fixed line; the process ends at once.
[[noreturn]] void fail_context(std::string_view description) {
  std::fprintf(stderr, "quillmoor-desktop: thread 'app-context' failed: %.*s\n",
               static_cast<int>(description.size()), description.data());
  std::fputs("quillmoor-desktop: the generated application context failed during creation\n",
             stderr);
  std::fflush(stderr);
  std::_Exit(STARTUP_FAILED_STATUS);
}

// A fatal error that the engine reports (its D-Bus proxy's or its web process's sandbox did not
// start, say) ends the process with one line where GLib would end it by a trap: as a start-up
// failure until a page has first been shown, with the engine's own status after. Kept for the
// program's life, from before the first engine object on. The program installs no logger:
// every other message goes on to GLib's own handler.
class EngineFailures {
 public:
  EngineFailures() : previous_(g_log_set_default_handler(on_message, this)) {}
  EngineFailures(const EngineFailures&) = delete;
  EngineFailures& operator=(const EngineFailures&) = delete;

  void page_shown() { shown_.store(true); }

  // From any thread: the engine may report from one of its own.
  [[noreturn]] void failed(std::string_view description) const {
    // The engine's processes lose the display too: then that loss is what ended the program.
    platform::toolkit::end_if_display_lost();
    if (!shown_.load()) fail_startup(COULD_NOT_START, description);
    end_with(ENGINE_FAILED_STATUS, ENGINE_FAILED, description);
  }

 private:
  static void on_message(const gchar* domain, GLogLevelFlags level, const gchar* message,
                         gpointer data) noexcept {
    const auto* self = static_cast<EngineFailures*>(data);
    if ((level & G_LOG_LEVEL_ERROR) != 0) self->failed(message != nullptr ? message : "");
    self->previous_(domain, level, message, nullptr);
  }
  GLogFunc previous_;
  std::atomic<bool> shown_{false};
};

const char* describe(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed:
      return "crashed";
    case WebProcessEnd::OutOfMemory:
      return "ran out of memory";
    case WebProcessEnd::Ended:
      return "was ended";
  }
  return "ended";
}

// The ends of the page's web processes within the last span, on the monotonic clock.
class WebProcessEnds {
 public:
  // Counts one more; true when it is one too many.
  bool one_too_many() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(ends_, [&](auto at) { return now - at >= WEB_PROCESS_END_SPAN; });
    ends_.push_back(now);
    return ends_.size() >= WEB_PROCESS_ENDS_TO_STOP;
  }

 private:
  std::vector<std::chrono::steady_clock::time_point> ends_;
};

struct ContextJob {
  explicit ContextJob(AssetServer server) : assets(std::move(server)) {}
  AssetServer assets;
  std::optional<AppContext> context;
};

void* make_context(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    auto made = app_context(std::move(job->assets));
    if (!made.has_value()) fail_context(made.error());
    job->context.emplace(std::move(*made));
  } catch (const std::exception& error) {
    fail_context(error.what());
  }
  return nullptr;
}

// The configuration is built from literals on a thread of its own with a large stack, which
// is joined before the application is built.
AppContext app_context_on_thread(AssetServer assets) {
  ContextJob job(std::move(assets));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, make_context, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fail_startup("unable to create thread with 8MiB stack", std::strerror(started));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

WebWindowSettings window_settings(const WindowConfig& window, const Icon* icon) {
  WebWindowSettings settings;
  settings.label = window.label;
  settings.page = window.url;
  settings.title = window.title;
  settings.width = static_cast<int>(window.width);
  settings.height = static_cast<int>(window.height);
  settings.min_width = static_cast<int>(window.min_width);
  settings.min_height = static_cast<int>(window.min_height);
  settings.background = {window.background.red, window.background.green, window.background.blue,
                         window.background.alpha};
  if (icon != nullptr) settings.icon = RgbaImage{icon->rgba, icon->width, icon->height};
  return settings;
}

PageResponse page_response(AssetResponse served) {
  return {served.status, std::move(served.content_type), std::move(served.headers),
          std::move(served.body)};
}

// The set-up hook, once the windows are open: callback URLs from now on reach the account
// state.
void setup_app(AppHandle& app, platform::DeepLink& deep_link) {
  deep_link.listen([&app](std::string_view payload) { handle_deep_link(app, payload); });
}

[[noreturn]] void run(int argc, char** argv) {
  // Named before any toolkit or engine object exists: the window class, the Wayland app id
  // and the engine's data and cache folders all follow this name, and the session bus
  // application would only name the program from argv[0] once the window is already up.
  platform::toolkit::set_program_name(std::string(PACKAGE_NAME));
  // What the program sets for itself, which the browser it opens does not inherit.
  std::vector<platform::OwnSetting> own_settings;
  // First, before GLib has read it (it keeps what it reads first) and while the only other
  // thread is the script engine's memory scavenger, which its library starts as it loads: the
  // engine lays its sandbox's files and sockets in the runtime folder.
  auto runtime_folder = platform::settle_runtime_folder(g_get_tmp_dir(), std::string(PACKAGE_NAME));
  if (!runtime_folder.has_value()) fail_startup(COULD_NOT_START, runtime_folder.error());
  if (runtime_folder->has_value()) own_settings.push_back(std::move(**runtime_folder));
  // The web view draws on the CPU, so nothing in this process needs a GL driver; the engine's
  // look for a GL display here would still load one (with the software driver, tens of MiB).
  // The web processes need theirs: the list is given back once the web context exists. A list
  // the user chose is kept.
  const bool gl_driver_withheld = g_getenv(GL_DRIVER_LIST) == nullptr;
  if (gl_driver_withheld) {
    g_setenv(GL_DRIVER_LIST, NO_GL_DRIVERS, TRUE);
    own_settings.push_back({GL_DRIVER_LIST, std::nullopt});
  }
  // Read by the web processes when they start, and kept from the browser like the rest.
  for (const char* tier : SCRIPT_COMPILER_TIERS) {
    if (g_getenv(tier) != nullptr) continue;
    g_setenv(tier, "false", TRUE);
    own_settings.push_back({tier, std::nullopt});
  }
  // The engine proxies the session and accessibility buses for its sandboxed web processes: it
  // takes the folder of each bus's socket from the variable's raw text and binds it into the
  // proxy's sandbox, at whose root it lays a .flatpak-info. A list of addresses names a folder
  // that is not there, which stops the engine; an escaped or relative path names the working
  // folder, and a socket in `/` the host's root. Each variable becomes the one address that
  // connects, before anything reads it.
  platform::BusEnvironment buses;
  // The facilities, in their order: single instance, deep link, URL opener, message dialog.
  platform::SingleInstance single_instance{std::string(BUNDLE_IDENTIFIER)};
  if (!single_instance.reaches_session_bus()) buses.no_session_bus();
  for (platform::OwnSetting& setting : buses.own_settings()) {
    own_settings.push_back(std::move(setting));
  }
  platform::GlibMainThread main_thread;
  platform::GioUrlOpener opener(std::move(own_settings));
  WebLayer* web = nullptr;
  platform::GtkMessageDialogFacility dialog(main_thread, [&web]() -> GtkWindow* {
    WebWindow* window = web != nullptr ? web->find(MAIN_WINDOW_LABEL) : nullptr;
    return window != nullptr ? window->gtk_window() : nullptr;
  });

  auto client = platform::make_curl_http_client(std::string(platform::builtin_root_certificates()));
  if (!client.has_value()) fail_startup("Could not initialize secure networking", client.error());
  // The one account state of the process.
  auth::Auth auth(std::shared_ptr<platform::HttpClient>(std::move(*client)),
                  std::make_shared<platform::SecretServiceKeychain>());
  platform::ThreadExecutor executor;
  platform::TaskSequence account_work(executor);
  CommandContext commands{auth, opener, dialog, executor, main_thread, account_work};

  const AppContext context = app_context_on_thread(AssetServer(embedded_assets()));

  // Building the application. A later launch hands over here, before anything is shown.
  const auto role = single_instance.settle();
  if (!role.has_value()) fail_startup(COULD_NOT_START, role.error());
  if (*role == platform::SingleInstance::Role::HandedOver) {
    const int status = single_instance.run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (!platform::toolkit::init()) fail_startup(COULD_NOT_START, "cannot open the display");
  platform::toolkit::end_on_display_loss(lose_display);
  // The toolkit's accessibility bridge has connected; the engine reads the variables from here.
  buses.withhold_from_engine();
  // Every key event of the windows and the dialog passes the program's own repeat rules first.
  platform::toolkit::track_keys();

  // Until the page is shown, the engine starts its helpers, and a helper that will not start is
  // a start-up failure like any other.
  EngineFailures engine_failures;
  WebProcessEnds web_process_ends;
  std::optional<GtkFrameworkHost> host;
  WebLayer layer(WebLayerHandlers{
      .serve =
          [&context](std::string_view path) {
            return page_response(
                serve_asset(context.assets, path, context.config.content_security_policy));
          },
      .invoke =
          [&](WebWindow& window, std::string_view name, std::string_view args, CommandReply reply) {
            route_page_command(context, *host, commands, window, name, args, std::move(reply));
          },
      .all_closed = [&single_instance] { single_instance.release(); },
      .page_loaded = [&engine_failures](WebWindow&) { engine_failures.page_shown(); },
      .web_process_ended =
          [&](WebWindow& window, WebProcessEnd end) {
            // A web process that lost the display with the program is not started again.
            platform::toolkit::end_if_display_lost();
            if (web_process_ends.one_too_many()) {
              engine_failures.failed("the page's web process ended " +
                                     std::to_string(WEB_PROCESS_ENDS_TO_STOP) +
                                     " times within a minute; the last one " + describe(end));
            }
            // What the page asked for and still waits for ends with it: its sign-in stores
            // nothing, its deletion dialog closes as declined. The page loaded again shows the
            // account as it stands. Nothing here waits for the account lock.
            auth.abandon_requests();
            dialog.close_all();
            account_work.post([&auth] { auth.end_abandoned_attempt(); });
            window.load_page();
          },
  });
  web = &layer;
  // The web context has looked for its GL display; the web processes it starts later (none
  // runs yet) find their driver.
  if (gl_driver_withheld) g_unsetenv(GL_DRIVER_LIST);
  host.emplace(layer);
  platform::DeepLink deep_link(std::vector<std::string>(context.config.deep_link_schemes.begin(),
                                                        context.config.deep_link_schemes.end()));
  AppHandle app{layer, auth, account_work};
  // A callback URL arrives as a later launch: the account state hears of it before the window
  // is brought to the front, with the activation the launcher gave that launch.
  single_instance.on_launch([&](const platform::Launch& launch) {
    if (launch.kind == platform::Launch::Kind::First) {
      deep_link.deliver(launch.arguments);
      return;
    }
    const platform::toolkit::LaunchActivation activation{launch.activation_token,
                                                         launch.startup_id};
    platform::toolkit::begin_launch(activation);
    deep_link.deliver(launch.arguments);
    on_second_instance(app, launch.arguments, launch.working_directory);
    platform::toolkit::end_launch(activation);
  });

  // The event loop is ready: the configured windows open, then the set-up hook runs.
  single_instance.hold();
  for (const WindowConfig& window : context.config.windows) {
    layer.open(window_settings(window, context.default_window_icon));
  }
  setup_app(app, deep_link);

  const int status = single_instance.run(argc, argv);
  // A sign-in still waiting ends with the process; nothing else is done at shutdown.
  main_thread.stop();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void app_main(int argc, char** argv) {
  run(argc, argv);
}

}  // namespace quillmoor::shell
