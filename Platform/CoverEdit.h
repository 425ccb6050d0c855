#pragma once

namespace qv {

// What a tag write does with the pictures a file holds. Only the front cover (the first
// picture typed as one, else the first picture) is ever touched: a back cover, an artist
// picture and every other picture stay as they are, with their type, description, MIME type
// and bytes.
enum class CoverEdit {
    keep,    // every picture stays byte for byte
    replace, // the new image takes the front cover's place
    remove,  // the front cover goes
};

} // namespace qv
