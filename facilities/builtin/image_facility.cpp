/*
 * Lets pages create images and read them back by number. The creating commands read their
 * arguments, obtain a PixelImage and end in store, which puts it into the shared resource table
 * and answers its id. The reading commands go the other way through per_image, from id to image to
 * JSON. The first failure on either path is the answer, and nothing after it runs.
 */
#include "facilities/builtin/image_facility.h"

#include <functional>
#include <utility>

#include "bridge/args.h"
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// A failed image reaches the page as its own error and leaves the table untouched; a good one is
// moved into shared ownership and answered as a bare number, not an object.
Answer store(ResourceTable& table, Result<PixelImage> image) {
  if (!image) return Answer::failure(image.error());
  const std::uint32_t rid = table.add_typed(std::make_shared<PixelImage>(std::move(*image)));
  return Answer::json(json(rid).dump());
}

using ImageQuery = std::function<json(const PixelImage& image)>;

// `query` runs only once the id has led to an image. The local pointer keeps that image alive
// until the answer is made, even if its id is closed meanwhile.
FacilityCommand per_image(std::shared_ptr<ResourceTable> table, std::string command,
                          ImageQuery query) {
  return [table = std::move(table), command = std::move(command), query = std::move(query)](
             InvokeRequest request, Responder respond) {
    Result<std::uint32_t> rid = arg_u32(request.body, command, "rid");
    if (!rid) return respond(Answer::failure(rid.error()));
    std::shared_ptr<PixelImage> image = find_image(*table, *rid);
    if (!image) return respond(Answer::failure(invalid_resource(*rid)));
    respond(Answer::json(query(*image).dump()));
  };
}

}  // namespace

std::shared_ptr<PixelImage> find_image(const ResourceTable& table, std::uint32_t rid) {
  return table.find<PixelImage>(rid);
}

Facility image_facility(std::shared_ptr<ResourceTable> table) {
  Facility facility;
  facility.name = "image";
  facility.commands["from_bytes"] = [table](InvokeRequest request, Responder respond) {
    Result<std::vector<std::uint8_t>> bytes = arg_bytes(request.body, "from_bytes", "bytes");
    if (!bytes) return respond(Answer::failure(bytes.error()));
    respond(store(*table, decode_image(*bytes)));
  };
  facility.commands["from_path"] = [table](InvokeRequest request, Responder respond) {
    Result<std::string> path = arg_string(request.body, "from_path", "path");
    if (!path) return respond(Answer::failure(path.error()));
    respond(store(*table, load_image_file(*path)));
  };
  facility.commands["new"] = [table](InvokeRequest request, Responder respond) {
    Result<std::vector<std::uint8_t>> rgba = arg_bytes(request.body, "new", "rgba");
    if (!rgba) return respond(Answer::failure(rgba.error()));
    Result<std::uint32_t> width = arg_u32(request.body, "new", "width");
    if (!width) return respond(Answer::failure(width.error()));
    Result<std::uint32_t> height = arg_u32(request.body, "new", "height");
    if (!height) return respond(Answer::failure(height.error()));
    // The limit has to come before the casts to int: 4294967295 fits the argument type but would
    // turn into -1.
    if (*width > 65535 || *height > 65535) {
      return respond(Answer::failure("an image may be at most 65535 pixels wide and high"));
    }
    respond(store(*table, image_from_rgba(std::move(*rgba), static_cast<int>(*width),
                                          static_cast<int>(*height))));
  };
  facility.commands["size"] = per_image(table, "size", [](const PixelImage& image) {
    return json{{"width", image.width}, {"height", image.height}};
  });
  facility.commands["rgba"] =
      per_image(table, "rgba", [](const PixelImage& image) { return json(image.rgba); });
  return facility;
}

}  // namespace kestrelbox
