/*
 * Loads a page whose module script asks the shell for a fixed series of commands and sends every
 * answer back in one report, then checks which commands route_page_command let through. The
 * fixture's serve handler returns the probe script for /probe.js and a stub document that loads it
 * for any other path. Its invoke handler keeps the report command for itself and passes every
 * other command to route_page_command with the shared command context, app context and host. The
 * host must be emplaced before the window opens, because the invoke handler dereferences it. The
 * test runs the main loop until the report arrives, then compares each entry.
 */
#include "shell/page_commands.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/auth.h"
#include "platform/linux/main_thread_linux.h"
#include "platform/linux/toolkit.h"
#include "platform/memory_keychain.h"
#include "platform/task_sequence.h"
#include "platform/thread_executor.h"
#include "shell/asset_table.h"
#include "shell/framework_host_gtk.h"
#include "shell/web_window.h"
#include "support/fake_message_dialog.h"
#include "support/fake_url_opener.h"
#include "window_test_support.h"

namespace quillmoor::shell {
namespace {

using nlohmann::json;

// Everything the page may and may not ask of the shell, each answer kept as {ok} or {error}.
constexpr std::string_view PROBE_SCRIPT = R"(
const shell = window.quillmoorShell;
const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
const ask = (command, args) => settle(shell.invoke(command, args));
const report = {};
report.name = await ask('plugin:app|name');
report.version = await ask('plugin:app|version');
report.identifier = await ask('plugin:app|identifier');
report.title = await ask('plugin:window|title');
report.innerSize = await ask('plugin:window|inner_size');
report.webviews = await ask('plugin:webview|get_all_webviews');
report.setTitle = await ask('plugin:window|set_title', { title: 'Elsewhere' });
report.titleAfter = await ask('plugin:window|title');
report.message = await ask('plugin:dialog|message', { message: 'm' });
report.openUrl = await ask('plugin:opener|open_url', { url: 'https://example.com/' });
report.getCurrent = await ask('plugin:deep-link|get_current');
report.confirm = await settle(window.confirm('sure?'));
report.cancel = await ask('auth_cancel');
report.unknown = await ask('auth_Cancel');
shell.invoke('report', report);
)";

class PageCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(platform::toolkit::init()) << "no display"; }

  platform::GlibMainThread main_thread_;
  testing::FakeUrlOpener opener_;
  testing::FakeMessageDialog dialog_{testing::FakeMessageDialog::Mode::Accept};
  platform::ThreadExecutor executor_;
  platform::TaskSequence account_work_{executor_};
  auth::Auth auth_{nullptr, std::make_shared<platform::MemoryKeychain>()};
  CommandContext commands_{auth_, opener_, dialog_, executor_, main_thread_, account_work_};
  // The result of app_context is dereferenced directly, so the fixture assumes the embedded assets
  // always yield a context.
  AppContext context_ = *app_context(AssetServer(embedded_assets()));
  std::optional<json> report_;
  // Stays empty until the test emplaces it. It is built from layer_, and it must exist before any
  // command reaches the invoke handler.
  std::optional<GtkFrameworkHost> host_;
  WebLayer layer_{WebLayerHandlers{
      .serve =
          [](std::string_view path) {
            const std::string_view body =
                path == "/probe.js" ? PROBE_SCRIPT
                                    : "<!doctype html><script type=module src=/probe.js></script>";
            return PageResponse{200,
                                path == "/probe.js" ? "text/javascript" : "text/html",
                                {},
                                std::vector<std::uint8_t>(body.begin(), body.end())};
          },
      .invoke =
          [this](WebWindow& window, std::string_view name, std::string_view args,
                 CommandReply reply) {
            // The report command is answered here with a JSON null and never reaches the router,
            // so its own permission plays no part in the result.
            if (name == "report") {
              report_ = json::parse(args);
              return reply(std::string("null"));
            }
            route_page_command(context_, *host_, commands_, window, name, args, std::move(reply));
          },
      .all_closed = {},
      .page_loaded = {},
      .web_process_ended = {},
  }};
};

TEST_F(PageCommandsTest, ThePageMayQueryTheShellButNotChangeItOrUseTheFacilities) {
  host_.emplace(layer_);
  WebWindow& window = layer_.open(testing::main_window_settings());
  ASSERT_TRUE(testing::run_main_loop_until([&] { return report_.has_value(); }));
  const json& r = *report_;

  EXPECT_EQ(r["name"], json::parse(R"({"ok":"Quillmoor"})"));
  EXPECT_EQ(r["version"], json::parse(R"({"ok":"0.1.0"})"));
  EXPECT_EQ(r["identifier"], json::parse(R"({"ok":"app.quillmoor.desktop"})"));
  EXPECT_EQ(r["title"], json::parse(R"({"ok":"Quillmoor"})"));
  EXPECT_EQ(r["innerSize"], json::parse(R"({"ok":{"width":1180,"height":780}})"));
  EXPECT_EQ(r["webviews"], json::parse(R"({"ok":["main"]})"));

  // Each refused command is expected to reject with exactly this text.
  const auto refused = [](std::string_view command) {
    return json{{"error", "Command " + std::string(command) + " not allowed by ACL"}};
  };
  // The page's confirm is refused under the dialog command's name, which shows it is routed
  // through that command.
  EXPECT_EQ(r["setTitle"], refused("plugin:window|set_title"));
  // Reading the title again through the page, and asking GTK for it directly, both show that the
  // refused set_title changed nothing.
  EXPECT_EQ(r["titleAfter"], json::parse(R"({"ok":"Quillmoor"})"));
  EXPECT_STREQ(gtk_window_get_title(window.gtk_window()), "Quillmoor");
  EXPECT_EQ(r["message"], refused("plugin:dialog|message"));
  EXPECT_EQ(r["confirm"], refused("plugin:dialog|message"));
  EXPECT_EQ(r["openUrl"], refused("plugin:opener|open_url"));
  EXPECT_EQ(r["getCurrent"], refused("plugin:deep-link|get_current"));
  // The opener fake recorded no URL, so the refusal came before the facility was reached.
  EXPECT_TRUE(opener_.opened().empty());

  // The program's own commands pass unchecked to the command table.
  EXPECT_EQ(r["cancel"], json::parse(R"({"ok":null})"));
  // Command names are matched case-sensitively: auth_Cancel differs from auth_cancel by one
  // capital letter and is reported as not found, not as refused.
  EXPECT_EQ(r["unknown"], json::parse(R"({"error":"Command auth_Cancel not found"})"));
}

}  // namespace
}  // namespace quillmoor::shell
