#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "facilities/notification/notification.h"
#include "commands/command_table.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

using nlohmann::json;

struct NotifyCall {
  std::string sender;
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::size_t action_count = 0;
  std::string hints;  // GVariant text form
  std::int32_t expire_timeout = 0;
};

constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method></interface></node>";

// A notification server on the test bus, answering from a thread of its own and recording
// every Notify it receives. Calls with another signature are refused by GDBus itself.
// A stalling server holds every Notify until release(); so that a sender which waits for the
// reply fails fast instead of sitting out its whole reply timeout, the server gives in after
// kStallLimitSeconds and answers by itself.
class NotificationServer {
 public:
  enum class Replies { Immediate, Stalled };
  static constexpr guint kStallLimitSeconds = 15;

  explicit NotificationServer(Replies replies = Replies::Immediate) : replies_(replies) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) throw std::runtime_error(error->message);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) throw std::runtime_error(error->message);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) throw std::runtime_error(error->message);

    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) throw std::runtime_error(error->message);
    g_variant_unref(reply);

    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (stall_limit_ != nullptr) {
      g_source_destroy(stall_limit_);
      g_source_unref(stall_limit_);
    }
    for (GDBusMethodInvocation* invocation : held_) g_object_unref(invocation);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<NotifyCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  // Answers every held Notify, from the server's own thread.
  void release() { g_main_context_invoke(context_, &NotificationServer::answer_held, this); }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* server = static_cast<NotificationServer*>(data);
    NotifyCall call;
    call.sender = sender;
    const gchar *app_name, *app_icon, *summary, *body;
    const gchar** actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &call.replaces_id, &app_icon,
                  &summary, &body, &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.app_icon = app_icon;
    call.summary = summary;
    call.body = body;
    call.action_count = g_strv_length(const_cast<gchar**>(actions));
    gchar* hints_text = g_variant_print(hints, FALSE);
    call.hints = hints_text;
    g_free(hints_text);
    g_free(actions);
    g_variant_unref(hints);
    std::lock_guard lock(server->mutex_);
    server->calls_.push_back(call);
    if (server->replies_ == Replies::Stalled) {
      server->held_.push_back(invocation);
      if (server->stall_limit_ == nullptr) {
        server->stall_limit_ = g_timeout_source_new_seconds(kStallLimitSeconds);
        g_source_set_callback(server->stall_limit_, &NotificationServer::answer_held, server,
                              nullptr);
        g_source_attach(server->stall_limit_, server->context_);
      }
      return;
    }
    server->answer(invocation);
  }

  static gboolean answer_held(gpointer data) {
    auto* server = static_cast<NotificationServer*>(data);
    std::lock_guard lock(server->mutex_);
    for (GDBusMethodInvocation* invocation : server->held_) server->answer(invocation);
    server->held_.clear();
    return G_SOURCE_REMOVE;
  }

  // Called with mutex_ held.
  void answer(GDBusMethodInvocation* invocation) {
    ++answered_;
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", static_cast<guint32>(answered_)));
  }

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  const Replies replies_;
  GSource* stall_limit_ = nullptr;  // server thread only
  std::mutex mutex_;
  std::vector<NotifyCall> calls_;
  std::vector<GDBusMethodInvocation*> held_;
  std::size_t answered_ = 0;
};

// A private session bus per test; the server is started only by the tests that want one.
class NotificationBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    server_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::vector<NotifyCall> calls() const { return server_->calls(); }

  // Runs this thread's default main loop, where deliveries begin and end, until `reached`;
  // the deadline only keeps a broken sender from hanging the suite.
  static bool iterate_until(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return true;
  }

  // Sends one notification and waits until its delivery has ended, delivered or not. The
  // flag is shared so that a delivery outliving a failed wait has something to set.
  static void deliver(const Notification& notification) {
    auto finished = std::make_shared<bool>(false);
    send_notification(notification, [finished] { *finished = true; });
    ASSERT_TRUE(iterate_until([finished] { return *finished; }));
  }

  GTestDBus* bus_ = nullptr;
  SavedEnvironment environment_{"DBUS_SESSION_BUS_ADDRESS"};
  std::unique_ptr<NotificationServer> server_;
};

TEST(ExecutableFileName, IsTheLastComponentOfTheRunningProgram) {
  EXPECT_EQ(executable_file_name(),
            std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

TEST_F(NotificationBusTest, EachNotificationIsOneNotifyCallOnItsOwnConnection) {
  server_ = std::make_unique<NotificationServer>();
  deliver({"kestrelbox-desktop", "kestrelbox-desktop", "<b>Neue Nachricht</b>",
           "Hallo \xff & <i>Welt</i>", ""});
  deliver({"app", "icon-name", "", "", "bell"});
  deliver({"app", "icon-name", "", "", "bell"});

  const std::vector<NotifyCall> got = calls();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].app_name, "kestrelbox-desktop");
  EXPECT_EQ(got[0].replaces_id, 0u);
  EXPECT_EQ(got[0].app_icon, "kestrelbox-desktop");
  EXPECT_EQ(got[0].summary, "<b>Neue Nachricht</b>");
  EXPECT_EQ(got[0].body, "Hallo \xEF\xBF\xBD & <i>Welt</i>");  // made valid, not dropped
  EXPECT_EQ(got[0].action_count, 0u);
  EXPECT_EQ(got[0].hints, "{}");
  EXPECT_EQ(got[0].expire_timeout, -1);

  EXPECT_EQ(got[1].app_icon, "icon-name");
  EXPECT_EQ(got[1].summary, "");
  EXPECT_EQ(got[1].hints, "{'sound-name': <'bell'>}");
  EXPECT_NE(got[0].sender, got[1].sender);
  EXPECT_NE(got[1].sender, got[2].sender);
}

TEST_F(NotificationBusTest, AStalledServerHoldsUpNoSender) {
  server_ = std::make_unique<NotificationServer>(NotificationServer::Replies::Stalled);
  auto finished = std::make_shared<int>(0);
  for (int i = 0; i < 10; ++i) {
    send_notification({"app", "app", "stalled " + std::to_string(i), "", ""},
                      [finished] { ++*finished; });
    // Handed over, not waited for: nothing has been answered yet.
    ASSERT_EQ(server_->answered(), 0u) << "send " << i << " waited for the server";
  }
  // All ten are in flight side by side while the server answers none of them.
  ASSERT_TRUE(iterate_until([this] { return server_->held() == 10; }));
  EXPECT_EQ(server_->answered(), 0u);
  EXPECT_EQ(*finished, 0);

  server_->release();
  ASSERT_TRUE(iterate_until([finished] { return *finished == 10; }));
  EXPECT_EQ(server_->answered(), 10u);
}

TEST_F(NotificationBusTest, UndeliveredNotificationsAreDroppedWithoutRetry) {
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // No bus at all, then a bus where nobody owns the notification name: both return.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  deliver({"app", "app", "lost 1", "", ""});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  deliver({"app", "app", "lost 2", "", ""});

  server_ = std::make_unique<NotificationServer>();
  deliver({"app", "app", "delivered", "", ""});
  const std::vector<NotifyCall> got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "delivered");
}

TEST_F(NotificationBusTest, ShowNotificationSendsTitleAndBodyAndIgnoresTheConversation) {
  server_ = std::make_unique<NotificationServer>();
  CommandEnv env;
  env.set_main_title = [](const std::string&) { return Status{}; };
  env.spawn = [](std::function<void()> task) { task(); };
  const OwnCommandTable table = make_command_table(env);
  const OwnCommand& show = table.at("show_notification");

  for (const json& body :
       {json{{"title", "Anna"}, {"body", "<3 Hallo"}},
        json{{"title", "Anna"}, {"body", "<3 Hallo"}, {"conversationId", nullptr}},
        json{{"title", "Anna"}, {"body", "<3 Hallo"}, {"conversationId", "c-9"}}}) {
    const Answer answer = show.run(body);
    EXPECT_EQ(answer.kind, Answer::Kind::Json);
    EXPECT_EQ(answer.data, "null");
  }
  ASSERT_TRUE(iterate_until([this] { return calls().size() >= 3; }));
  const std::vector<NotifyCall> got = calls();
  ASSERT_EQ(got.size(), 3u);
  for (const NotifyCall& call : got) {
    EXPECT_EQ(call.app_name, executable_file_name());
    EXPECT_EQ(call.app_icon, executable_file_name());
    EXPECT_EQ(call.summary, "Anna");
    EXPECT_EQ(call.body, "<3 Hallo");
    EXPECT_EQ(call.hints, "{}");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.expire_timeout, -1);
  }
}

TEST_F(NotificationBusTest, FacilityNotifyUsesTitleBodyIconAndSound) {
  server_ = std::make_unique<NotificationServer>();
  std::vector<std::function<void()>> spawned;
  const Facility facility = notification_facility(
      [&](std::function<void()> task) { spawned.push_back(std::move(task)); }, "Kestrelbox");
  EXPECT_EQ(facility.name, "notification");
  auto call = [&](const std::string& command, Body body) {
    InvokeRequest request;
    request.body = std::move(body);
    std::vector<Answer> answers;
    facility.commands.at(command)(request, [&](Answer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{} : answers.front();
  };

  EXPECT_EQ(call("is_permission_granted", json::object()).data, "true");
  EXPECT_EQ(call("request_permission", json::object()).data, "\"granted\"");

  EXPECT_EQ(call("notify", json{{"options",
                                 {{"title", "T"},
                                  {"body", "B"},
                                  {"icon", "mail-unread"},
                                  {"sound", "message-new-instant"},
                                  {"silent", true},
                                  {"id", 3}}}})
                .data,
            "null");
  EXPECT_EQ(call("notify", json{{"options", json::object()}}).data, "null");
  for (const Answer& refused :
       {call("notify", json::object()), call("notify", json{{"options", {{"title", 5}}}}),
        call("notify", Bytes("raw"))}) {
    EXPECT_EQ(refused.kind, Answer::Kind::Error) << refused.data;
    EXPECT_EQ(json::parse(refused.data)
                  .get<std::string>()
                  .rfind("invalid args `options` for command `notify`: ", 0),
              0u);
  }
  ASSERT_EQ(spawned.size(), 2u);  // the answer does not wait for the delivery
  EXPECT_TRUE(calls().empty());
  for (std::size_t sent = 1; sent <= spawned.size(); ++sent) {
    spawned[sent - 1]();
    ASSERT_TRUE(iterate_until([&] { return calls().size() >= sent; }));
  }

  const std::vector<NotifyCall> got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].app_name, executable_file_name());
  EXPECT_EQ(got[0].app_icon, "mail-unread");
  EXPECT_EQ(got[0].summary, "T");
  EXPECT_EQ(got[0].body, "B");
  EXPECT_EQ(got[0].hints, "{'sound-name': <'message-new-instant'>}");
  EXPECT_EQ(got[1].app_icon, executable_file_name());
  EXPECT_EQ(got[1].summary, "Kestrelbox");
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(got[1].hints, "{}");
}

}  // namespace
}  // namespace kestrelbox
