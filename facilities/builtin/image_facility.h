#pragma once
// The built-in facility "image": decoding images into RGBA and handing them to pages as
// resource ids (closed through "resources|close").
#include <memory>

#include "bridge/dispatch.h"
#include "facilities/builtin/resources_facility.h"
#include "facilities/builtin/rgba_image.h"

namespace kestrelbox {

// The image behind a resource id, for the menu and tray commands that take one.
std::shared_ptr<PixelImage> find_image(const ResourceTable& table, std::uint32_t rid);

// from_bytes {bytes}, from_path {path}, new {rgba, width, height} answer a resource id;
// size {rid} answers {width, height}; rgba {rid} answers the pixel bytes.
Facility image_facility(std::shared_ptr<ResourceTable> table);

}  // namespace kestrelbox
