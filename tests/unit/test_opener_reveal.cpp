// reveal_item_in_dir against real peers on a private session bus: a file manager and a portal.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facilities/opener/opener.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct PeerSpec {
  const char* bus_name;
  const char* object_path;
  const char* xml;
};

// The argument types have to agree with the format strings in on_call, which unpacks ShowItems as
// "(as&s)".
constexpr PeerSpec kFileManager{
    "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
    "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>"};
// Type h is not a descriptor but an index into the list of descriptors sent along with the
// message.
constexpr PeerSpec kPortal{
    "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
    "<node><interface name='org.freedesktop.portal.OpenURI'><method name='OpenDirectory'>"
    "<arg type='s' direction='in'/><arg type='h' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method></interface>"
    "</node>"};

// A peer on its own connection and thread that records what it was asked: the URIs of
// ShowItems, or the file behind the descriptor of OpenDirectory.
class RecordingPeer {
 public:
  // Returns after serve has made its request for the bus name, so a test can call the peer
  // straight away. The thread starts in the body, when all members, including those declared after
  // thread_, are initialised.
  RecordingPeer(const std::string& address, const PeerSpec& spec) : spec_(spec) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { serve(address); });
    while (!started_) std::this_thread::yield();
  }
  ~RecordingPeer() {
    // The loop and context are released after the join because the thread uses both until it ends.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Hands out a copy made under the lock, since on_call appends from the peer's thread.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  void serve(const std::string& address) {
    // GDBus delivers calls to the context that was the thread's default when the object was
    // registered. Without this push they would wait in the global context, which nobody runs here.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(spec_.xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name on the bus
    // also finds the object behind it.
    g_dbus_connection_register_object(connection, spec_.object_path, node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", spec_.bus_name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    started_ = true;
    // Handles calls until the destructor quits the loop; the cleanup below then happens on the
    // thread that made the connection.
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  // One handler for both interfaces, told apart by the method name. It records before it replies,
  // so a caller that waited for the reply finds the entry in received().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* peer = static_cast<RecordingPeer*>(data);
    std::lock_guard<std::mutex> guard(peer->lock_);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The "&s" strings are borrowed from the message and are copied into received_; the iterator
      // from "as" is owned here and has to be freed.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) {
        peer->received_.push_back(uri);
      }
      g_variant_iter_free(uris);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    gint32 handle = -1;
    g_variant_get_child(parameters, 1, "h", &handle);
    GUnixFDList* fds =
        g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    // g_unix_fd_list_get returns a duplicate, which is why it is closed below. A message without
    // descriptors leaves fd at -1: nothing is recorded, but the reply still goes out.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
    if (fd >= 0) {
      // The link in /proc leads from the descriptor back to the path that was opened, which the
      // test can compare.
      peer->received_.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
      ::close(fd);
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(o)", "/org/freedesktop/portal/req/1"));
  }

  PeerSpec spec_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::mutex lock_;
  std::vector<std::string> received_;
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(files_.path().empty());
    // The blank in the name makes the escaping visible: the URI has to contain report%201.pdf.
    file_ = files_.path() / "report 1.pdf";
    std::ofstream(file_) << "pdf";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starts a private bus daemon and points DBUS_SESSION_BUS_ADDRESS at it, so code that asks for
    // the session bus gets this one. environment_ exists before that change.
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    // Peers are locals of the test bodies, so their connections are closed by the time the daemon
    // stops.
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  SavedEnvironment environment_{"DBUS_SESSION_BUS_ADDRESS"};
  ScratchDir files_{"opener-reveal"};
  fs::path file_;
  GTestDBus* bus_ = nullptr;
  std::string address_;
};

TEST_F(RevealTest, FileManagerShowsEveryItemByUri) {
  RecordingPeer file_manager(address_, kFileManager);
  // A file and a directory go in one call and have to arrive in the same order, the directory
  // without a trailing slash.
  ASSERT_TRUE(reveal_item_in_dir(json{{"paths", {file_.string(), files_.path().string()}}}).ok());
  EXPECT_EQ(file_manager.received(),
            (std::vector<std::string>{"file://" + files_.path().string() + "/report%201.pdf",
                                      "file://" + files_.path().string()}));
}

TEST_F(RevealTest, PortalGetsTheFirstItemAsADescriptor) {
  // No file manager is on this bus, so the portal is what is left to answer.
  RecordingPeer portal(address_, kPortal);
  ASSERT_TRUE(reveal_item_in_dir(json{{"paths", {file_.string()}}}).ok());
  EXPECT_EQ(portal.received(), std::vector<std::string>{file_.string()});
}

TEST_F(RevealTest, NeitherPeerOnTheBusIsAnError) {
  const Status status = reveal_item_in_dir(json{{"paths", {file_.string()}}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("Failed to reveal items: ", 0), 0u) << status.error();
  // With neither name owned, the error has to speak of the file manager interface.
  EXPECT_NE(status.error().find("FileManager1"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace kestrelbox
