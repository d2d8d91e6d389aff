// The image facility, called the way dispatch calls it, on images encoded by gdk-pixbuf itself.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>

#include "facilities/builtin/image_facility.h"
#include "tests/unit/facility_call.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// A 2 x 1 image: one opaque red pixel, one half-transparent blue one.
const std::vector<std::uint8_t> kPixels = {255, 0, 0, 255, 0, 0, 255, 128};

// Encodes RGBA pixels in the named gdk-pixbuf format. `rgba` must hold width * height * 4 bytes,
// since rows are read as width * 4 bytes with no padding between them.
std::vector<std::uint8_t> encode(const char* format, const std::vector<std::uint8_t>& rgba,
                                 int width, int height) {
  // The pixbuf does not copy the pixels and has no function to free them, so `rgba` must stay
  // alive until the pixbuf is released below.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                               height, width * 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
  // The encoded bytes are copied out because the buffer belongs to GLib and has to be released
  // with g_free.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Both facilities share one resource table, so an image made through `image_` can be closed
// through `resources_`. The table is declared before them because members are initialized in the
// order of declaration.
class BuiltinImage : public ::testing::Test {
 protected:
  // Runs a command that makes an image and returns its resource id. If the answer is not an
  // unsigned number, the test is marked as failed but goes on with id 0.
  std::uint32_t created(const char* command, const json& args) {
    const json rid = success_value(call_facility(image_, command, args));
    EXPECT_TRUE(rid.is_number_unsigned()) << command << " " << rid.dump();
    return rid.is_number_unsigned() ? rid.get<std::uint32_t>() : 0;
  }

  ScratchDir scratch_{"image"};
  std::shared_ptr<ResourceTable> table_ = std::make_shared<ResourceTable>();
  Facility image_ = image_facility(table_);
  Facility resources_ = resources_facility(table_);
};

TEST_F(BuiltinImage, EveryWayInGivesTheSamePixels) {
  const std::vector<std::uint8_t> png = encode("png", kPixels, 2, 1);
  const std::filesystem::path file = scratch_.path() / "two.png";
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before `from_path` reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::uint32_t rids[] = {
      created("from_bytes", {{"bytes", png}}),
      created("from_path", {{"path", file.string()}}),
      created("new", {{"rgba", kPixels}, {"width", 2}, {"height", 1}}),
  };
  for (std::uint32_t rid : rids) {
    EXPECT_EQ(success_value(call_facility(image_, "size", {{"rid", rid}})),
              json({{"width", 2}, {"height", 1}}));
    EXPECT_EQ(success_value(call_facility(image_, "rgba", {{"rid", rid}})), json(kPixels));
  }
  // Equal pixels are not shared: each call stores an image of its own under a new id.
  EXPECT_NE(rids[0], rids[1]);
}

TEST_F(BuiltinImage, ImagesWithoutAlphaBecomeOpaque) {
  // BMP keeps no alpha channel: every pixel comes back with alpha 255.
  const std::vector<std::uint8_t> bmp = encode("bmp", kPixels, 2, 1);
  const std::uint32_t rid = created("from_bytes", {{"bytes", bmp}});
  const json rgba = success_value(call_facility(image_, "rgba", {{"rid", rid}}));
  ASSERT_EQ(rgba.size(), 8u);
  EXPECT_EQ(rgba[3], 255);
  EXPECT_EQ(rgba[7], 255);
  // Red of the first pixel and blue of the second are still 255, so the channel order is right,
  // and the second pixel's former alpha of 128 has not dimmed its colour.
  EXPECT_EQ(rgba[0], 255);
  EXPECT_EQ(rgba[6], 255);
}

TEST_F(BuiltinImage, ClosingFreesTheImage) {
  // The same 8 bytes also fit an image 1 wide and 2 high, since only width * height * 4 has to
  // match.
  const std::uint32_t rid = created("new", {{"rgba", kPixels}, {"width", 1}, {"height", 2}});
  EXPECT_EQ(success_value(call_facility(resources_, "close", {{"rid", rid}})), nullptr);
  EXPECT_FALSE(table_->contains(rid));
  const std::string gone = "resource id " + std::to_string(rid) + " is invalid";
  EXPECT_EQ(failure_text(call_facility(image_, "size", {{"rid", rid}})), gone);
  EXPECT_EQ(failure_text(call_facility(image_, "rgba", {{"rid", rid}})), gone);
}

TEST_F(BuiltinImage, BadInputFailsAndStoresNothing) {
  const std::vector<std::uint8_t> png = encode("png", kPixels, 2, 1);
  // 20 bytes take in the 8-byte PNG signature but stop inside the header chunk, so the format is
  // recognised and the data still ends too early.
  const std::vector<std::uint8_t> cut(png.begin(), png.begin() + 20);
  const struct {
    const char* command;
    json args;
    const char* failure_start;
  } cases[] = {
      {"from_bytes", {{"bytes", {1, 2, 3}}}, "cannot decode the image: "},
      {"from_bytes", {{"bytes", cut}}, "cannot decode the image: "},
      {"from_bytes", {{"bytes", json::array()}}, "cannot decode the image: no bytes"},
      {"from_bytes",
       {{"bytes", {1, 256}}},
       "invalid args `bytes` for command `from_bytes`: invalid value: 256, expected u8"},
      {"from_bytes",
       {{"bytes", {-1}}},
       "invalid args `bytes` for command `from_bytes`: invalid value: -1, expected u8"},
      {"from_bytes",
       {{"bytes", "png"}},
       "invalid args `bytes` for command `from_bytes`: invalid type: string, expected a sequence"},
      {"from_bytes", json::object(),
       "invalid args `bytes` for command `from_bytes`: command from_bytes missing required key "
       "bytes"},
      {"from_path", {{"path", "/nonexistent/x.png"}}, "cannot read the image /nonexistent/x.png: "},
      {"new",
       {{"rgba", kPixels}, {"width", 3}, {"height", 1}},
       "a 3 x 1 image needs 12 RGBA bytes, not 8"},
      {"new",
       {{"rgba", json::array()}, {"width", 0}, {"height", 0}},
       "an image needs a positive width and height, not 0 x 0"},
      {"new", {{"rgba", kPixels}, {"width", 2}}, "invalid args `height` for command `new`"},
      {"new",
       {{"rgba", kPixels}, {"width", 70000}, {"height", 1}},
       "an image may be at most 65535 pixels wide and high"},
      {"size", {{"rid", 99}}, "resource id 99 is invalid"},
      {"rgba", {{"rid", "1"}}, "invalid args `rid` for command `rgba`"},
  };
  for (const auto& c : cases) {
    const std::string failure = failure_text(call_facility(image_, c.command, c.args));
    // Only the start of the text is compared, because the endings of some messages come from
    // gdk-pixbuf or the system.
    EXPECT_EQ(failure.rfind(c.failure_start, 0), 0u)
        << c.command << " " << c.args.dump() << ": " << failure;
  }
  EXPECT_FALSE(table_->contains(1));
}

// The id exists in the table but belongs to an int. The lookup also checks the type, and answers
// just as it does for an unknown id.
TEST_F(BuiltinImage, OtherResourcesAreNotImages) {
  const std::uint32_t other = table_->add(std::make_shared<int>(7));
  EXPECT_EQ(failure_text(call_facility(image_, "size", {{"rid", other}})),
            "resource id " + std::to_string(other) + " is invalid");
}

}  // namespace
}  // namespace kestrelbox
