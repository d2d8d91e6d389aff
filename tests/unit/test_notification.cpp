#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "config/config.h"
#include "facilities/notification/notification.h"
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

// A connection of its own to the test's session bus, made on the calling thread.
GDBusConnection* connect_to_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) throw std::runtime_error(error->message);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) throw std::runtime_error(error->message);
  return connection;
}

// A notification server on the test bus, answering from a thread of its own and recording
// every Notify it receives. Calls with another signature are refused by GDBus itself.
// A stalling server holds every Notify until release(); so that a sender which waits for the
// reply fails fast instead of sitting out its whole reply timeout, the server gives in after
// kStallLimitSeconds and answers by itself.
class NotificationServer {
 public:
  enum class Replies { Immediate, Stalled };
  static constexpr guint kStallLimitSeconds = 15;

  explicit NotificationServer(Replies replies = Replies::Immediate)
      : connection_(connect_to_session_bus()), replies_(replies) {
    GError* error = nullptr;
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

  // What the server emits when the user clicks a button of notification `id`; its ids are
  // 1, 2, 3, ... in the order it answers. Sent after every reply already given.
  void invoke_action(guint32 id, const char* key) {
    emit("ActionInvoked", g_variant_new("(us)", id, key));
    emit("NotificationClosed", g_variant_new("(uu)", id, 2u));  // dismissed by the user
  }
  void close(guint32 id) {
    emit("NotificationClosed", g_variant_new("(uu)", id, 3u));  // closed by a call
  }

 private:
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
  }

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

TEST_F(NotificationBusTest, EachNotificationIsOneNotifyCallOnTheSharedConnection) {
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
  EXPECT_EQ(got[0].sender, got[1].sender);
  EXPECT_EQ(got[1].sender, got[2].sender);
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
  // The build's icon file when it has one (the development build), else the installed icon's
  // name, which is the executable's.
  const std::string& icon_file = app_config().notification_icon;
  EXPECT_TRUE(icon_file.empty() || std::filesystem::is_regular_file(icon_file)) << icon_file;
  for (const NotifyCall& call : got) {
    EXPECT_EQ(call.app_name, executable_file_name());
    EXPECT_EQ(call.app_icon, icon_file.empty() ? executable_file_name() : icon_file);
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

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Which notification's callback heard which key, in the order they ran.
struct HeardAction {
  int notification;
  std::string key;
  bool operator==(const HeardAction&) const = default;
};

void PrintTo(const HeardAction& heard, std::ostream* out) {
  *out << "notification " << heard.notification << ": " << heard.key;
}

class NotificationActionsTest : public NotificationBusTest {
 protected:
  void send_with_actions(int notification) {
    send_notification_with_actions({"app", "app", "n" + std::to_string(notification), "", ""},
                                   {{"open", "Öffnen"}, {"reveal", "Im Ordner zeigen"}},
                                   [this, notification](const std::string& key) {
                                     heard_.push_back({notification, key});
                                   });
  }
  // The server's signals come in the order it sends them: once the last one is heard, those
  // before it have been judged too.
  bool heard(std::size_t count) {
    return iterate_until([this, count] { return heard_.size() >= count; });
  }

  std::vector<HeardAction> heard_;
};

TEST_F(NotificationActionsTest, ManyNotificationsCostNoDescriptorEachAndKeepTheirActions) {
  constexpr int kNotifications = 200;  // a multiple of the batch
  server_ = std::make_unique<NotificationServer>();
  send_with_actions(0);
  ASSERT_TRUE(iterate_until([this] { return server_->answered() == 1; }));
  server_->invoke_action(1, "reveal");
  ASSERT_TRUE(heard(1));
  const std::size_t descriptors = open_descriptors();

  // In batches: the test bus, with dbus-daemon's default limits, refuses calls beyond 128 that
  // await a reply on one connection (a desktop's session bus allows 50,000).
  for (int n = 1; n <= kNotifications; ++n) {
    send_with_actions(n);
    if (n % 50 == 0) {
      ASSERT_TRUE(iterate_until([this, n] { return server_->answered() == n + 1u; }));
    }
  }
  // Server ids are one above the notification's number.
  server_->invoke_action(kNotifications / 2 + 1, "reveal");
  server_->invoke_action(2, "open");
  server_->invoke_action(kNotifications + 1, "open");
  ASSERT_TRUE(heard(4));

  EXPECT_LE(open_descriptors(), descriptors + 2);  // one connection each would be 200 more
  const std::vector<NotifyCall> got = calls();
  ASSERT_EQ(got.size(), kNotifications + 1u);
  for (const NotifyCall& call : got) EXPECT_EQ(call.sender, got[0].sender);
  EXPECT_EQ(
      heard_,
      (std::vector<HeardAction>{
          {0, "reveal"}, {kNotifications / 2, "reveal"}, {1, "open"}, {kNotifications, "open"}}));
}

TEST_F(NotificationActionsTest, AnActionCountsOnceWhileShownAndOnlyFromTheServer) {
  server_ = std::make_unique<NotificationServer>();
  for (int n = 1; n <= 3; ++n) send_with_actions(n);  // server ids 1, 2, 3
  ASSERT_TRUE(iterate_until([this] { return server_->answered() == 3; }));

  // Closed, then clicked: the click comes too late.
  server_->close(1);
  server_->invoke_action(1, "open");

  // Another program on the bus sends the signal straight to us; the bus has passed it on
  // before its own reply to that program comes back, so it is here before the server's.
  GDBusConnection* impostor = connect_to_session_bus();
  g_dbus_connection_emit_signal(impostor, calls()[1].sender.c_str(),
                                "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", 2u, "open"), nullptr);
  GVariant* id = g_dbus_connection_call_sync(
      impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
  g_object_unref(impostor);

  server_->invoke_action(2, "reveal");
  server_->invoke_action(2, "open");  // already acted on
  server_->invoke_action(3, "open");
  ASSERT_TRUE(heard(2));
  EXPECT_EQ(heard_, (std::vector<HeardAction>{{2, "reveal"}, {3, "open"}}));
}

}  // namespace
}  // namespace kestrelbox
